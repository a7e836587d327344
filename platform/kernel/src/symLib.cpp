//===- symLib.cpp - The system symbol table over the dynamic linker -------===//
//
// The table is a list of dlopen handles, newest first, registered by the
// loader. A lookup asks each module in turn for the symbols it defines, then
// the process's global scope.
//
// Lookups do not hold the table's lock while they call into the dynamic
// linker: a module's constructors may look symbols up while dlopen holds the
// linker's own lock. Instead a lookup pins the modules it is about to search,
// and removing a module waits until no lookup has it pinned, so a module is
// never searched after the loader has closed it.
//
// The process's global scope stands for the target's kernel only as far as
// the process started with it: the program and the libraries loaded with
// it. A library a module's shared form links, and a freed module that the
// dynamic linker keeps mapped (any object with an STB_GNU_UNIQUE symbol),
// have no counterpart on the target, where a module brings no libraries and
// a freed one is gone; the global lookup does not answer from them.
//
// Everything here is constant-initialized and has no destructor, so the table
// keeps working while other objects are torn down at process exit; one
// constructor notes which objects the process started with.
//===----------------------------------------------------------------------===//

#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif

#include "Schedule.h"

#include <symLib.h>
#include <sysSymTbl.h>
#include <vxHostKernel.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <new>
#include <pthread.h>

namespace {

struct Module {
    void* handle;            // a dlopen handle, or the table that lookup searches
    VxSymTableLookup lookup; // null for a dlopen handle
    int loaderHandle;        // the loader's handle for the module; 0 for none
    Module* next;            // next older
    int pins;                // lookups searching this module
    bool removed;            // no longer searched; unlinked and freed once pins reaches 0
    bool claimed;            // a removal is under way (a detached module has none yet)
};

} // namespace

struct vxHostSymtab {
    pthread_mutex_t lock;
    pthread_cond_t unpinned;
    Module* newest;
};

namespace {

vxHostSymtab g_systemTable = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, nullptr};

// Held around each call into the dynamic linker, which takes the C library's
// loader lock: a controlled run models that lock (vxHostSchedule.h).
class InDynamicLinker {
public:
    InDynamicLinker() {
        if (vxschedule::active())
            vxHostDynamicLinkerEnter();
    }
    ~InDynamicLinker() {
        if (vxschedule::active())
            vxHostDynamicLinkerLeave();
    }
    InDynamicLinker(const InDynamicLinker&) = delete;
    InDynamicLinker& operator=(const InDynamicLinker&) = delete;
};

// The objects the process started with: the first g_startObjects entries of
// the dynamic linker's list, from g_firstObject on. The linker appends what
// it loads later and never removes those first ones, so their links stay as
// they are and can be followed without its lock. Noted once, before main
// (and before any task exists); 0 until then, when every object counts.
const link_map* g_firstObject = nullptr;
int g_startObjects = 0;

// The loaded segments of those objects, as far as they fit: an address in
// one of them is theirs without asking the dynamic linker, which would
// search the holder's symbols (some microseconds for each lookup the target
// loader makes while it binds a module).
struct AddressRange {
    std::uintptr_t begin;
    std::uintptr_t end;
};
constexpr int kMaxStartRanges = 256;
AddressRange g_startRanges[kMaxStartRanges];
int g_startRangeCount = 0;

int noteStartRanges(dl_phdr_info* info, size_t, void*) {
    for (ElfW(Half) i = 0; i < info->dlpi_phnum && g_startRangeCount < kMaxStartRanges; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD)
            continue;
        const std::uintptr_t begin = info->dlpi_addr + segment.p_vaddr;
        g_startRanges[g_startRangeCount++] = {begin, begin + segment.p_memsz};
    }
    return 0;
}

__attribute__((constructor)) void noteStartObjects() {
    Dl_info info;
    link_map* self = nullptr;
    if (dladdr1(reinterpret_cast<void*>(&noteStartObjects), &info, reinterpret_cast<void**>(&self),
                RTLD_DL_LINKMAP) == 0 ||
        self == nullptr)
        return;
    const link_map* first = self;
    while (first->l_prev != nullptr)
        first = first->l_prev;
    int count = 0;
    for (const link_map* object = first; object != nullptr; object = object->l_next)
        ++count;
    g_firstObject = first;
    g_startObjects = count;
    dl_iterate_phdr(noteStartRanges, nullptr);
}

// True when predicate holds for one of the objects the process started with.
template <typename Predicate>
bool anyStartObject(Predicate predicate) {
    const link_map* object = g_firstObject;
    for (int i = 0; object != nullptr; object = object->l_next) {
        if (predicate(*object))
            return true;
        // The last one's link is where the linker appends: not followed.
        if (++i == g_startObjects)
            break;
    }
    return false;
}

// False when address lies in an object loaded after the process started;
// true for the objects it started with, and for an address in no object
// (a thread-local or absolute symbol), which the lookup answers as before.
bool fromStartObject(void* address) {
    if (g_startObjects == 0 || address == nullptr)
        return true;
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(address);
    for (int i = 0; i < g_startRangeCount; ++i)
        if (at >= g_startRanges[i].begin && at < g_startRanges[i].end)
            return true;
    Dl_info info;
    link_map* holder = nullptr;
    {
        InDynamicLinker linker;
        if (dladdr1(address, &info, reinterpret_cast<void**>(&holder), RTLD_DL_LINKMAP) == 0 ||
            holder == nullptr)
            return true;
    }
    return anyStartObject([holder](const link_map& object) { return &object == holder; });
}

class TableLock {
public:
    TableLock() { pthread_mutex_lock(&g_systemTable.lock); }
    ~TableLock() { pthread_mutex_unlock(&g_systemTable.lock); }
    TableLock(const TableLock&) = delete;
    TableLock& operator=(const TableLock&) = delete;
};

SYM_TYPE kindOf(void* address) {
    Dl_info info;
    void* entry = nullptr;
    if (address == nullptr)
        return SYM_GLOBAL | SYM_DATA;
    InDynamicLinker linker;
    if (dladdr1(address, &info, &entry, RTLD_DL_SYMENT) != 0 && entry != nullptr) {
        unsigned type = ELF32_ST_TYPE(static_cast<const ElfW(Sym)*>(entry)->st_info);
        if (type == STT_FUNC || type == STT_GNU_IFUNC)
            return SYM_GLOBAL | SYM_TEXT;
    }
    return SYM_GLOBAL | SYM_DATA;
}

// True when the object that holds address is the one behind handle.
bool definedBy(void* handle, void* address) {
    if (address == nullptr)
        return true; // an absolute symbol of value 0: nothing to check
    link_map* own = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &own) != 0 || own == nullptr)
        return false;
    Dl_info info;
    void* holder = nullptr;
    if (dladdr1(address, &info, &holder, RTLD_DL_LINKMAP) == 0)
        return false;
    return static_cast<link_map*>(holder) == own;
}

// The program's handle, whose scope is the process's global scope. Asked
// for it rather than RTLD_DEFAULT: a lookup through RTLD_DEFAULT from this
// library makes the dynamic linker keep any loaded module it answers from
// mapped for good, so a module freed while another task looked a name up
// would never be closed.
std::atomic<void*> g_programScope{nullptr};

void* programScope() {
    void* scope = g_programScope.load(std::memory_order_acquire);
    if (scope == nullptr) {
        // Another task may do the same meanwhile: the handle is the same.
        InDynamicLinker linker;
        scope = dlopen(nullptr, RTLD_NOW);
        g_programScope.store(scope, std::memory_order_release);
    }
    return scope;
}

// dlsym with a null value told apart from a missing symbol; for a module
// handle, only a symbol that module defines itself. One hold of the C
// library's lock in a controlled run covers the dlsym and the dladdr that
// checks its answer: what runs between them touches nothing of another
// task's.
bool lookUp(void* handle, const char* name, void** value) {
    InDynamicLinker linker;
    dlerror();
    void* address = dlsym(handle, name);
    if (dlerror() != nullptr)
        return false;
    if (handle != programScope() && !definedBy(handle, address))
        return false;
    *value = address;
    return true;
}

// One pin fewer; the last pin of a module being removed lets the removal go on.
void dropPin(Module* module) {
    vxschedule::release(module);
    if (--module->pins == 0 && module->removed) {
        pthread_cond_broadcast(&g_systemTable.unpinned);
        vxschedule::wake(module);
    }
}

void unpin(Module* module) {
    TableLock lock;
    dropPin(module);
}

// Pins the newest module that carries loaderHandle, or returns null.
Module* pinLoaded(int loaderHandle) {
    TableLock lock;
    Module* module = g_systemTable.newest;
    while (module != nullptr && (module->removed || module->loaderHandle != loaderHandle))
        module = module->next;
    if (module != nullptr) {
        ++module->pins;
        vxschedule::hold(module);
    }
    return module;
}

// Stores what a lookup found; kind is 0 when the dynamic linker is to tell it.
STATUS storeFound(void* value, SYM_TYPE kind, char** pValue, SYM_TYPE* pType) {
    if (pValue != nullptr)
        *pValue = static_cast<char*>(value);
    if (pType != nullptr)
        *pType = kind != 0 ? kind : kindOf(value);
    return OK;
}

// Looks name up among the symbols module defines itself.
bool lookUpIn(const Module* module, const char* name, void** value, SYM_TYPE* kind) {
    *kind = 0;
    if (module->lookup != nullptr)
        return module->lookup(module->handle, name, value, kind) == OK;
    return lookUp(module->handle, name, value);
}

STATUS addModule(void* handle, VxSymTableLookup lookup, int moduleHandle) {
    Module* module =
        new (std::nothrow) Module{handle, lookup, moduleHandle, nullptr, 0, false, false};
    if (module == nullptr)
        return ERROR;
    if (vxschedule::active()) {
        vxSchedulePoint(VX_POINT_SYM_ENTER, handle);
        const char* name = vxschedule::moduleName(moduleHandle);
        vxScheduleName(module, name != nullptr ? name : "a module");
    }
    TableLock lock;
    module->next = g_systemTable.newest;
    g_systemTable.newest = module;
    return OK;
}

// Pins the module after `after` (or the newest when after is null), unpins
// `after`, and returns the pinned module or null at the end of the list.
Module* pinNext(Module* after) {
    TableLock lock;
    Module* next = after == nullptr ? g_systemTable.newest : after->next;
    // A module being removed is skipped: it is about to be closed.
    while (next != nullptr && next->removed)
        next = next->next;
    if (next != nullptr) {
        ++next->pins;
        vxschedule::hold(next);
    }
    if (after != nullptr)
        dropPin(after);
    return next;
}

// Removes the newest module that matches and that no other removal has
// claimed; a detached one is taken as well when detached is set. See the
// callers below.
template <typename Matches>
STATUS removeModule(Matches matches, bool detached) {
    vxschedule::point(VX_POINT_SYM_REMOVE, nullptr);
    TableLock lock;
    Module** link = &g_systemTable.newest;
    while (*link != nullptr &&
           (!matches(**link) || (*link)->claimed || ((*link)->removed && !detached)))
        link = &(*link)->next;
    Module* module = *link;
    if (module == nullptr)
        return ERROR;
    // Marked first and unlinked only when no lookup stands on it, so a
    // pinned lookup can still step to the next module.
    module->removed = true;
    module->claimed = true;
    while (module->pins != 0) {
        if (vxschedule::controlsCaller()) {
            // The run lets the pinning tasks go on instead.
            pthread_mutex_unlock(&g_systemTable.lock);
            vxschedule::wait(VX_WAIT_PINS, module, 0, false);
            pthread_mutex_lock(&g_systemTable.lock);
            continue;
        }
        pthread_cond_wait(&g_systemTable.unpinned, &g_systemTable.lock);
    }
    link = &g_systemTable.newest;
    while (*link != module)
        link = &(*link)->next;
    *link = module->next;
    delete module;
    return OK;
}

} // namespace

extern "C" {

SYMTAB_ID sysSymTbl = &g_systemTable;

STATUS symFindByName(SYMTAB_ID symTblId, char* name, char** pValue, SYM_TYPE* pType) {
    if (symTblId == nullptr || symTblId != &g_systemTable || name == nullptr)
        return ERROR;
    vxschedule::point(VX_POINT_SYM_LOOKUP, name);
    void* value = nullptr;
    SYM_TYPE kind = 0;
    bool found = false;
    for (Module* module = pinNext(nullptr); module != nullptr; module = pinNext(module)) {
        if (lookUpIn(module, name, &value, &kind)) {
            found = true;
            unpin(module);
            break;
        }
    }
    if (!found) {
        kind = 0;
        found = lookUp(programScope(), name, &value) && fromStartObject(value);
    }
    if (!found)
        return ERROR;
    return storeFound(value, kind, pValue, pType);
}

STATUS symFindByNameInModule(SYMTAB_ID symTblId, char* name, int moduleHandle, char** pValue,
                             SYM_TYPE* pType) {
    if (symTblId == nullptr || symTblId != &g_systemTable || name == nullptr || moduleHandle == 0)
        return ERROR;
    vxschedule::point(VX_POINT_SYM_LOOKUP, name);
    Module* module = pinLoaded(moduleHandle);
    if (module == nullptr)
        return ERROR;
    void* value = nullptr;
    SYM_TYPE kind = 0;
    bool defined = lookUpIn(module, name, &value, &kind);
    unpin(module);
    if (!defined)
        return ERROR;
    return storeFound(value, kind, pValue, pType);
}

STATUS vxSymTblAddModule(void* dlHandle, int moduleHandle) {
    if (dlHandle == nullptr)
        return ERROR;
    return addModule(dlHandle, nullptr, moduleHandle);
}

STATUS vxSymTblAddTable(const void* table, VxSymTableLookup lookup, int moduleHandle) {
    if (table == nullptr || lookup == nullptr)
        return ERROR;
    return addModule(const_cast<void*>(table), lookup, moduleHandle);
}

int vxSymTblProgramObject(const char* file) {
    if (file == nullptr || file[0] == '\0')
        return 0;
    const bool named = anyStartObject([file](const link_map& object) {
        return object.l_name != nullptr && std::strcmp(object.l_name, file) == 0;
    });
    return named ? 1 : 0;
}

int vxSymTblModuleCount(void) {
    TableLock lock;
    int count = 0;
    for (const Module* module = g_systemTable.newest; module != nullptr; module = module->next)
        ++count;
    return count;
}

STATUS vxSymTblRemoveModule(void* dlHandle) {
    return removeModule([dlHandle](const Module& m) { return m.handle == dlHandle; }, false);
}

STATUS vxSymTblRemoveLoaderModule(int moduleHandle) {
    if (moduleHandle == 0)
        return ERROR;
    return removeModule([moduleHandle](const Module& m) { return m.loaderHandle == moduleHandle; },
                        true);
}

STATUS vxSymTblDetachLoaderModule(int moduleHandle) {
    if (moduleHandle == 0)
        return ERROR;
    vxschedule::point(VX_POINT_SYM_REMOVE, nullptr);
    TableLock lock;
    Module* module = g_systemTable.newest;
    while (module != nullptr && (module->removed || module->loaderHandle != moduleHandle))
        module = module->next;
    if (module == nullptr)
        return ERROR;
    // Lookups skip it from now on; those that have it pinned finish with it.
    module->removed = true;
    return OK;
}

} // extern "C"
