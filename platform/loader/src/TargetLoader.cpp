//===- TargetLoader.cpp - Loading a module in its target form -------------===//
//
// Only a 32-bit PowerPC build runs a target-form module: there the target
// addresses the relocations produce are the host's own. Any other build
// refuses such a module with a reason after reading its header.
//===----------------------------------------------------------------------===//

#include "TargetLoader.h"

#include "ObjectPlacer.h"

#include <symLib.h>
#include <sysSymTbl.h>
#include <vxFileCalls.h>
#include <vxHostKernel.h>
#include <vxHostSchedule.h>
#include <vxStartup.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <dlfcn.h>
#include <exception>
#include <fcntl.h>
#include <link.h>
#include <mutex>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

extern "C" {
// libgcc's registry of frame lists that no loaded ELF file's headers show.
void __register_frame_info(const void* begin, void* object);
void* __deregister_frame_info(const void* begin);
// The C++ runtime's exit handlers registered for one module (__cxa_atexit).
void __cxa_finalize(void* dso);
}

namespace vxloader {
namespace {

#if (defined(__powerpc__) || defined(__PPC__)) && !defined(__powerpc64__)
constexpr bool kRunsTargetCode = true;
#else
constexpr bool kRunsTargetCode = false;
#endif
constexpr off_t kMaxFileSize = 256 << 20;

struct TableEntry {
    std::string name;
    void* value;
    SYM_TYPE kind;
};

// A module's definitions, sorted by name, searched by the system table.
class SymbolTable {
public:
    void add(std::string name, void* value, SYM_TYPE kind) {
        m_entries.push_back(TableEntry{std::move(name), value, kind});
    }
    void seal() {
        std::stable_sort(m_entries.begin(), m_entries.end(),
                         [](const TableEntry& a, const TableEntry& b) { return a.name < b.name; });
    }

    static STATUS lookup(const void* table, const char* name, void** value, SYM_TYPE* kind) {
        const std::vector<TableEntry>& entries = static_cast<const SymbolTable*>(table)->m_entries;
        auto at = std::lower_bound(
            entries.begin(), entries.end(), name,
            [](const TableEntry& entry, const char* key) { return entry.name.compare(key) < 0; });
        if (at == entries.end() || at->name != name)
            return ERROR;
        *value = at->value;
        *kind = at->kind;
        return OK;
    }

private:
    std::vector<TableEntry> m_entries;
};

// The target's file calls, under the target's names.
int targetOpen(const char* path, int flags, int mode) {
    return vxfiles::open(path, flags, mode);
}

const SymbolTable* fileCallTable() {
    static SymbolTable* table = [] {
        SymbolTable* calls = new SymbolTable;
        const SYM_TYPE text = SYM_GLOBAL | SYM_TEXT;
        calls->add("open", reinterpret_cast<void*>(&targetOpen), text);
        calls->add("stat", reinterpret_cast<void*>(&vxfiles::stat), text);
        calls->add("mkdir", reinterpret_cast<void*>(&vxfiles::mkdir), text);
        calls->add("rmdir", reinterpret_cast<void*>(&vxfiles::rmdir), text);
        calls->add("unlink", reinterpret_cast<void*>(&vxfiles::unlink), text);
        calls->add("rename", reinterpret_cast<void*>(&vxfiles::rename), text);
        calls->add("chdir", reinterpret_cast<void*>(&vxfiles::chdir), text);
        calls->add("ioctl", reinterpret_cast<void*>(&vxfiles::ioctl), text);
        calls->add("lseek", reinterpret_cast<void*>(&vxfiles::lseek), text);
        calls->add("ftruncate", reinterpret_cast<void*>(&vxfiles::ftruncate), text);
        calls->seal();
        return calls;
    }();
    return table;
}

// Enters the file calls once, before the first target-form module binds.
bool enterFileCalls() {
    static std::once_flag once;
    static bool entered = false;
    std::call_once(
        once, [] { entered = vxSymTblAddTable(fileCallTable(), &SymbolTable::lookup, 0) == OK; });
    return entered;
}

// Pages from mmap, zero-filled.
class MappedMemory : public ModuleMemory {
public:
    bool allocate(std::uint32_t size, std::uint32_t, unsigned char** host,
                  std::uint32_t* address) override {
        void* pages =
            mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pages == MAP_FAILED)
            return false;
        *host = static_cast<unsigned char*>(pages);
        *address = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(pages));
        return true;
    }
    void release(unsigned char* host, std::uint32_t size) override { munmap(host, size); }
};

bool readFile(const char* path, std::vector<unsigned char>* bytes, std::string* why) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *why = std::string(path) + ": cannot open the file";
        return false;
    }
    struct ::stat info;
    bool ok = fstat(fd, &info) == 0 && info.st_size <= kMaxFileSize;
    if (ok) {
        bytes->resize(static_cast<std::size_t>(info.st_size));
        std::size_t done = 0;
        while (ok && done < bytes->size()) {
            ssize_t got = ::read(fd, bytes->data() + done, bytes->size() - done);
            ok = got > 0;
            if (ok)
                done += static_cast<std::size_t>(got);
        }
    }
    ::close(fd);
    if (!ok)
        *why = std::string(path) + ": cannot read the file";
    return ok;
}

template <typename T>
T* at(std::uint32_t address) {
    return reinterpret_cast<T*>(static_cast<std::uintptr_t>(address));
}

} // namespace

class TargetModule {
public:
    ModuleMemory* memory = nullptr;
    bool started = false; // code executable, frames and tables in use
    PlacedObject placed;
    SymbolTable symbols;
    bool entered = false;
    bool framesRegistered = false;
    // libgcc's record of a registered frame list; larger than it needs.
    alignas(16) unsigned char frameObject[16 * sizeof(void*)] = {};
    // The module's __dso_handle, when it uses one without defining it: what
    // it registers with __cxa_atexit runs when it is unloaded.
    void* dsoHandle = nullptr;
    std::string file; // the host file, for messages

    // What its relocations point into, besides itself: the addresses its
    // undefined symbols resolved to, then the target-form modules and the
    // shared objects (one dlopen reference each) that hold them.
    std::vector<std::uint32_t> resolved;
    std::vector<TargetModule*> boundTo;
    std::vector<void*> sharedBound;
    // The loaded modules bound to it; while there are any, a freed module
    // keeps its memory, frames and destructors (its symbols leave at once).
    int boundBy = 0;
    bool freed = false;
    bool destroyed = false;  // its destructor table ran
    bool registered = false; // in the list of placed modules
};

namespace {

// The placed target-form modules, for finding which one holds an address.
// The lock guards the list and the counts of bindings only, and is never
// held while anything else is called. Loads and unloads themselves are
// serialized by the loader's own lock (vxLoader.cpp), so a module cannot be
// freed between another's binding to it and that binding being counted.
std::mutex g_placedLock;
std::vector<TargetModule*> g_placed;

TargetModule* holderOf(std::uint32_t address, const TargetModule* except) {
    for (TargetModule* module : g_placed) {
        const PlacedObject& placed = module->placed;
        if (module != except && address >= placed.address && address - placed.address < placed.size)
            return module;
    }
    return nullptr;
}

// The shared objects loaded in the process, by the address ranges of their
// segments, for a module whose code runs here.
struct SharedSegment {
    std::uintptr_t start;
    std::uintptr_t end;
    std::string file;
};

std::vector<SharedSegment> sharedSegments() {
    std::vector<SharedSegment> segments;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* out = static_cast<std::vector<SharedSegment>*>(data);
            // The program itself has no name here, and outlives every module.
            if (info->dlpi_name == nullptr || info->dlpi_name[0] == '\0')
                return 0;
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& header = info->dlpi_phdr[i];
                if (header.p_type != PT_LOAD)
                    continue;
                const std::uintptr_t start = info->dlpi_addr + header.p_vaddr;
                out->push_back(SharedSegment{start, start + header.p_memsz, info->dlpi_name});
            }
            return 0;
        },
        &segments);
    return segments;
}

// Counts the module's bindings to other placed modules and, where its code
// runs here, takes a reference on each shared object it is bound to, as the
// dynamic linker keeps a shared object's dependencies loaded.
void holdWhatItIsBoundTo(TargetModule* module, bool sharedObjects) {
    std::vector<std::uint32_t> elsewhere;
    {
        std::lock_guard<std::mutex> hold(g_placedLock);
        for (std::uint32_t address : module->resolved) {
            TargetModule* holder = holderOf(address, module);
            if (holder == nullptr) {
                elsewhere.push_back(address);
            } else if (std::find(module->boundTo.begin(), module->boundTo.end(), holder) ==
                       module->boundTo.end()) {
                module->boundTo.push_back(holder);
                ++holder->boundBy;
            }
        }
        g_placed.push_back(module);
        module->registered = true;
    }
    if (!sharedObjects || elsewhere.empty())
        return;
    const std::vector<SharedSegment> segments = sharedSegments();
    std::vector<std::string> files;
    for (std::uint32_t address : elsewhere)
        for (const SharedSegment& segment : segments)
            if (address >= segment.start && address < segment.end &&
                std::find(files.begin(), files.end(), segment.file) == files.end())
                files.push_back(segment.file);
    for (const std::string& file : files) {
        // Calls into the dynamic linker, which a controlled run sees as
        // takes of the C library's loader lock.
        vxHostDynamicLinkerEnter();
        void* reference = dlopen(file.c_str(), RTLD_LAZY | RTLD_NOLOAD);
        vxHostDynamicLinkerLeave();
        if (reference != nullptr)
            module->sharedBound.push_back(reference);
    }
}

void runDestructors(TargetModule& module) {
    if (!module.started)
        return;
    try {
        if (module.placed.dtors != 0)
            vxStartupRunDestructors(at<const VOIDFUNCPTR>(module.placed.dtors));
    } catch (...) {
        // A destructor that raises ends the table; the module goes anyway.
    }
    __cxa_finalize(&module.dsoHandle);
}

void leaveSymbolTable(TargetModule* module) {
    if (module->entered)
        vxSymTblRemoveModule(&module->symbols);
    module->entered = false;
}

void finish(TargetModule* module);

// Gives back the module's memory and what it holds of others; a module
// freed since, that nothing else is bound to now, goes too.
void release(TargetModule* module) {
    if (module->framesRegistered)
        __deregister_frame_info(at<const void>(module->placed.ehFrame));
    leaveSymbolTable(module);
    if (module->placed.host != nullptr)
        module->memory->release(module->placed.host, module->placed.size);
    // The freed modules it was the last to be bound to come first, decided
    // under the lock: finishing one may finish others of the list.
    std::vector<TargetModule*> providers = std::move(module->boundTo);
    std::size_t unbound = 0;
    {
        std::lock_guard<std::mutex> hold(g_placedLock);
        if (module->registered)
            g_placed.erase(std::find(g_placed.begin(), g_placed.end(), module));
        for (TargetModule* provider : providers)
            --provider->boundBy;
        unbound = static_cast<std::size_t>(
            std::partition(providers.begin(), providers.end(),
                           [](const TargetModule* p) { return p->boundBy == 0 && p->freed; }) -
            providers.begin());
    }
    for (void* reference : module->sharedBound) {
        vxHostDynamicLinkerEnter();
        dlclose(reference);
        vxHostDynamicLinkerLeave();
    }
    delete module;
    for (std::size_t i = 0; i < unbound; ++i)
        finish(providers[i]);
}

// A freed module: its destructors run and its symbols leave; its memory
// goes once no loaded module is bound to it (one loaded by its own
// destructors may be).
void finish(TargetModule* module) {
    if (!module->destroyed) {
        module->destroyed = true;
        runDestructors(*module);
    }
    leaveSymbolTable(module);
    {
        std::lock_guard<std::mutex> hold(g_placedLock);
        if (module->boundBy != 0)
            return;
    }
    release(module);
}

bool makeExecutable(const PlacedObject& placed, std::string* why) {
    if (placed.codeSize == 0)
        return true;
    __builtin___clear_cache(reinterpret_cast<char*>(placed.host),
                            reinterpret_cast<char*>(placed.host + placed.codeSize));
    if (mprotect(placed.host, placed.codeSize, PROT_READ | PROT_EXEC) == 0)
        return true;
    *why = "cannot make the module's code executable";
    return false;
}

// Undefined symbols of a module whose code runs here: the system symbol table.
bool findInSystemTable(const std::string& name, std::uint32_t* address) {
    char* value = nullptr;
    if (symFindByName(sysSymTbl, const_cast<char*>(name.c_str()), &value, nullptr) != OK)
        return false;
    *address = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(value));
    return true;
}

} // namespace

bool isTargetObjectFile(const char* hostPath) {
    unsigned char header[20];
    // Without waiting for a writer of a named pipe; only a regular file is
    // read.
    int fd = ::open(hostPath, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct ::stat info;
    const bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    ssize_t got = regular ? ::read(fd, header, sizeof header) : -1;
    ::close(fd);
    return got == static_cast<ssize_t>(sizeof header) &&
           looksLikeTargetObject(header, sizeof header);
}

TargetModule* loadTargetObject(const unsigned char* data, std::size_t size, int moduleHandle,
                               const TargetLoadSetup& setup, std::string* why) {
    TargetModule* module = new TargetModule;
    module->memory = setup.memory;
    const SymbolResolver resolve = [&setup, module](const std::string& name,
                                                    std::uint32_t* address) {
        if (setup.start && name == "__dso_handle") {
            *address =
                static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&module->dsoHandle));
            return true;
        }
        if (!setup.resolve(name, address))
            return false;
        module->resolved.push_back(*address);
        return true;
    };
    try {
        if (!placeObject(data, size, *setup.memory, resolve, &module->placed, why) ||
            (setup.start && !makeExecutable(module->placed, why))) {
            release(module);
            return nullptr;
        }
        for (const ModuleSymbol& symbol : module->placed.definitions)
            if (symbol.exported)
                module->symbols.add(symbol.name, at<void>(symbol.address),
                                    SYM_GLOBAL | (symbol.text ? SYM_TEXT : SYM_DATA));
        module->symbols.seal();
        holdWhatItIsBoundTo(module, setup.start);
    } catch (...) {
        release(module);
        throw;
    }
    if (vxSymTblAddTable(&module->symbols, &SymbolTable::lookup, moduleHandle) != OK) {
        *why = "cannot add the module to the symbol table";
        release(module);
        return nullptr;
    }
    module->entered = true;
    if (!setup.start)
        return module;
    module->started = true;
    if (module->placed.ehFrame != 0) {
        __register_frame_info(at<const void>(module->placed.ehFrame), module->frameObject);
        module->framesRegistered = true;
    }
    if (module->placed.ctors != 0) {
        bool raised = true;
        try {
            vxStartupRunConstructors(at<const VOIDFUNCPTR>(module->placed.ctors));
            raised = false;
        } catch (const std::exception& e) {
            *why = e.what();
        } catch (...) {
            *why = "a constructor raised an exception that is not a std::exception";
        }
        if (raised) {
            // As an unload: a module its constructors loaded may be bound to it.
            module->freed = true;
            finish(module);
            return nullptr;
        }
    }
    return module;
}

const PlacedObject& placedObjectOf(const TargetModule* module) {
    return module->placed;
}

TargetModule* loadTargetModule(const char* hostPath, int moduleHandle, std::string* why) {
    std::vector<unsigned char> bytes;
    if (!readFile(hostPath, &bytes, why))
        return nullptr;
    if (!kRunsTargetCode) {
        ElfObject object;
        if (!readElfObject(bytes.data(), bytes.size(), &object, why))
            return nullptr;
        *why = "a PowerPC relocatable object runs only in a 32-bit PowerPC build";
        return nullptr;
    }
    if (!enterFileCalls()) {
        *why = "cannot enter the target's file calls in the symbol table";
        return nullptr;
    }
    static MappedMemory* const memory =
        new MappedMemory; // never destroyed: modules outlive statics
    TargetLoadSetup setup;
    setup.memory = memory;
    setup.resolve = &findInSystemTable;
    setup.start = true;
    TargetModule* module = loadTargetObject(bytes.data(), bytes.size(), moduleHandle, setup, why);
    if (module != nullptr)
        module->file = hostPath;
    return module;
}

bool unresolvedSymbols(const char* hostPath, std::vector<std::string>* names, std::string* why) {
    std::vector<unsigned char> bytes;
    ElfObject object;
    if (!readFile(hostPath, &bytes, why) ||
        !readElfObject(bytes.data(), bytes.size(), &object, why))
        return false;
    const std::vector<bool> placed = selectSections(object);
    const std::vector<std::uint32_t> sections(object.sections.size(), 0);
    const std::vector<std::uint32_t> commons(object.symbols.size(), 0);
    if (kRunsTargetCode)
        enterFileCalls();
    BoundSymbols bound;
    std::string first;
    names->clear();
    bindSymbols(object, placed, sections, commons, &findInSystemTable, &bound, &first, names);
    return true;
}

int unloadTargetModule(TargetModule* module, std::string* note) {
    int bound = 0;
    {
        std::lock_guard<std::mutex> hold(g_placedLock);
        module->freed = true;
        bound = module->boundBy;
    }
    if (bound == 0) {
        finish(module);
        return 0;
    }
    leaveSymbolTable(module);
    if (note != nullptr) {
        char text[64];
        std::snprintf(text, sizeof text, " stays mapped until the %d module%s bound to it %s freed",
                      bound, bound == 1 ? "" : "s", bound == 1 ? "is" : "are");
        *note = (module->file.empty() ? std::string("the module") : module->file) + text;
    }
    return bound;
}

} // namespace vxloader
