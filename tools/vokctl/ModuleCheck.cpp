//===- ModuleCheck.cpp - Does a module load, and which entries does it define //

#include "ModuleCheck.h"

#include "LoaderReport.h"

#include <sysSymTbl.h>
#include <vxHostKernel.h>
#include <vxHostLoader.h>
#include <vxLoader.h>

#include <dlfcn.h>
#include <functional>
#include <link.h>
#include <strings.h>
#include <vector>

namespace vokctl {

namespace {

struct ModuleKind {
    const char* article;
    const char* name;
    std::vector<const char*> entries;
    const char* fileNames[3]; ///< the files the stub looks for it in; none: any NAME.out
};

const ModuleKind kServer = {
    "a",
    "server module",
    {"vokOpenStorage2_vokin", "vokCreateStorage2_vokin", "vokGetConfiguration2_vokin"},
    {}};
const ModuleKind kInProcess = {"an",
                               "in-process component",
                               {"vokinGetConfiguration", "vokinCreateStorage", "vokinOpenStorage",
                                "vokinCreateConfiguration", "vokinGetConfiguration2",
                                "vokinOpenStorage2", "vokinCreateStorage2"},
                               {"vokin.dll"}};
const ModuleKind kOutOfProcess = {
    "an", "out-of-process component", {"vokoutGetConfiguration"}, {"vokout.dll", "vokout2.dll"}};
const ModuleKind* const kKinds[] = {&kServer, &kInProcess, &kOutOfProcess};

// What the stub takes a file for, by its name alone.
const ModuleKind& kindOf(const std::string& path) {
    std::string file = path.substr(path.rfind('/') + 1);
    for (const ModuleKind* kind : kKinds)
        for (const char* name : kind->fileNames)
            if (name != nullptr && strcasecmp(file.c_str(), name) == 0)
                return *kind;
    return kServer;
}

enum class Found { Itself, Elsewhere, Missing };

// Where the symbol name resolves from the module's own handle: dlsym also
// searches the libraries the module depends on, dladdr says which object
// holds the definition.
Found lookUp(void* dl, const link_map* own, const char* name, std::string& where) {
    void* symbol = dlsym(dl, name);
    if (symbol == nullptr)
        return Found::Missing;
    Dl_info info;
    link_map* holder = nullptr;
    if (dladdr1(symbol, &info, reinterpret_cast<void**>(&holder), RTLD_DL_LINKMAP) != 0 &&
        holder == own)
        return Found::Itself;
    where = holder != nullptr && holder->l_name != nullptr && holder->l_name[0] != '\0'
                ? asTargetPaths(holder->l_name)
                : "another object";
    return Found::Elsewhere;
}

// Where an entry of the loaded module resolves.
using EntryLookup = std::function<Found(const char* name, std::string& where)>;

std::size_t countItself(const EntryLookup& lookUpEntry, const ModuleKind& kind) {
    std::size_t count = 0;
    std::string where;
    for (const char* entry : kind.entries)
        count += lookUpEntry(entry, where) == Found::Itself ? 1 : 0;
    return count;
}

// A module in its target form that does not load: every symbol it needs
// that nothing loaded defines.
void listUnresolved(const std::string& path, std::ostream& out) {
    auto print = [](const char* name, void* stream) {
        *static_cast<std::ostream*>(stream)
            << "  needs " << name << ", which nothing loaded defines\n";
    };
    vxLoaderUnresolvedSymbols(path.c_str(), print, &out);
}

} // namespace

bool checkModule(const std::string& nameOrPath, std::ostream& out) {
    const std::string path = modulePathOf(nameOrPath);
    const ModuleKind& kind = kindOf(path);
    int handle = VxLoadLibraryFromPath(path.c_str(), 0);
    if (handle == 0) {
        out << "check " << path << ": does not load: " << loaderReason() << "\n";
        listUnresolved(path, out);
        return false;
    }
    void* dl = vxLoaderDlHandle(handle);
    link_map* own = nullptr;
    EntryLookup lookUpEntry;
    if (dl == nullptr) {
        // The target form, placed by the loader: its own symbols carry its handle.
        lookUpEntry = [handle](const char* name, std::string&) {
            char* value = nullptr;
            return symFindByNameInModule(sysSymTbl, const_cast<char*>(name), handle, &value,
                                         nullptr) == OK
                       ? Found::Itself
                       : Found::Missing;
        };
    } else if (dlinfo(dl, RTLD_DI_LINKMAP, &own) == 0 && own != nullptr) {
        lookUpEntry = [dl, own](const char* name, std::string& where) {
            return lookUp(dl, own, name, where);
        };
    } else {
        out << "check " << path << ": loaded, but its entries cannot be looked up\n";
        VxFreeLibrary(handle, 0);
        return false;
    }

    out << "check " << path << ": loads; " << kind.article << " " << kind.name << " needs "
        << kind.entries.size() << (kind.entries.size() == 1 ? " entry" : " entries") << ":\n";
    std::size_t defined = 0, elsewhere = 0;
    for (const char* entry : kind.entries) {
        std::string where;
        switch (lookUpEntry(entry, where)) {
        case Found::Itself:
            out << "  defines " << entry << "\n";
            ++defined;
            break;
        case Found::Elsewhere:
            ++elsewhere;
            out << "  lacks   " << entry << " (only " << where
                << ", a library it uses, defines it)\n";
            break;
        case Found::Missing:
            out << "  lacks   " << entry << "\n";
            break;
        }
    }

    const std::size_t needed = kind.entries.size();
    if (defined == needed) {
        out << "-> complete\n";
    } else if (elsewhere != 0) {
        out << "-> incomplete: an entry counts only where the module itself defines it\n";
    } else if (defined == 0) {
        out << "-> exports none of them; an entry needs C linkage and default visibility "
               "(VOK_EXPORT in vok.h)\n";
        for (const ModuleKind* other : kKinds)
            if (other != &kind && countItself(lookUpEntry, *other) != 0)
                out << "   it defines entries of the " << other->name << " kind, which the stub "
                    << "looks for only in "
                    << (other->fileNames[0] != nullptr ? other->fileNames[0] : "NAME.out files")
                    << "\n";
    } else if (&kind == &kServer) {
        out << "-> incomplete: the stub answers 0 to a call of a missing entry, without calling "
               "the module or setting the output slot\n";
    } else {
        out << "-> incomplete: the stub refuses the component at its first missing entry\n";
    }
    VxFreeLibrary(handle, 0);
    return defined == needed;
}

} // namespace vokctl
