//===- ModuleCheck.cpp - Does a module load, and which entries does it define //

#include "ModuleCheck.h"

#include "LoaderReport.h"
#include "ModuleFile.h"

#include <sysSymTbl.h>
#include <vxHostKernel.h>
#include <vxHostLoader.h>
#include <vxLoader.h>

#include <algorithm>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <functional>
#include <link.h>
#include <set>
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

// What a caller of the stub gets when a server module lacks the entry: the
// stub calls nothing, and a configuration call's empty slot is a failure.
const char* missingAnswer(const std::string& entry) {
    if (entry == "vokOpenStorage2_vokin")
        return "vokOpenStorage answers 0 and leaves the output slot unset";
    if (entry == "vokCreateStorage2_vokin")
        return "vokCreateStorage answers 0 and leaves the output slot unset";
    return "vokGetConfiguration, vokGetConfigurationEx and vokGetConfiguration2 answer "
           "0x80004005 (a success that leaves the output slot empty is a failure)";
}

// The exported C++ name of an entry declared without C linkage: "_Z", the
// length of the plain name, the name, its parameters.
std::string mangledExport(const std::string& entry, const std::vector<std::string>& exported) {
    const std::string plain = std::to_string(entry.size()) + entry;
    for (const std::string& name : exported)
        if (name.compare(0, 2, "_Z") == 0 && name.find(plain) != std::string::npos)
            return name;
    return std::string();
}

// The host files of the objects loaded in the process.
std::set<std::string> loadedObjects() {
    std::set<std::string> names;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0')
                static_cast<std::set<std::string>*>(data)->insert(info->dlpi_name);
            return 0;
        },
        &names);
    return names;
}

std::string lastComponent(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

// The libraries the module needs that the target root does not provide: not
// among the objects vokctl started with (as the C and C++ runtime and the
// platform are, which the target's kernel stands for) and loaded from
// outside the root, typically through a run path into a build tree. Each
// with its host file. A library that an earlier load of this session left
// mapped is no more the kernel's than on the first check.
std::vector<std::pair<std::string, std::string>> librariesFromOutside(const ModuleFile& elf) {
    const char* setting = std::getenv("VOK_TARGET_ROOT");
    std::string root = setting != nullptr ? setting : "";
    std::error_code ignored;
    std::string canonicalRoot =
        root.empty() ? "" : std::filesystem::weakly_canonical(root, ignored);
    std::vector<std::pair<std::string, std::string>> outside;
    const std::set<std::string> after = loadedObjects();
    for (const std::string& needed : elf.needed) {
        for (const std::string& object : after) {
            if (vxSymTblProgramObject(object.c_str()) != 0 || lastComponent(object) != needed)
                continue;
            std::string canonical = std::filesystem::weakly_canonical(object, ignored);
            if (canonicalRoot.empty() ||
                canonical.compare(0, canonicalRoot.size() + 1, canonicalRoot + "/") != 0)
                outside.emplace_back(needed, object);
        }
    }
    return outside;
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
    const std::string host = hostPathOf(path);
    ModuleFile elf;
    std::string unreadable;
    if (!host.empty() && readModuleFile(host, false, elf, unreadable) &&
        elf.kind != hostElfKind()) {
        out << "check " << path << ": does not load: " << host << " is an " << describe(elf.kind)
            << " file; this vokctl and its stub load " << describe(hostElfKind()) << " modules\n";
        return false;
    }
    int handle = VxLoadLibraryFromPath(path.c_str(), 0);
    if (handle == 0) {
        out << "check " << path << ": does not load: " << loaderReason() << "\n";
        std::error_code error;
        out << "  host file tried: "
            << (host.empty() ? std::string("none")
                             : std::filesystem::absolute(host, error).lexically_normal().string())
            << "\n";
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

    std::string problem;
    // The target form has no link map: its file is the host file itself.
    const std::string file = own != nullptr ? (own->l_name != nullptr ? own->l_name : "") : host;
    if (file.empty() || !readModuleFile(file, true, elf, problem))
        elf = ModuleFile();

    out << "check " << path << ": loads; " << kind.article << " " << kind.name << " needs "
        << kind.entries.size() << (kind.entries.size() == 1 ? " entry" : " entries") << ":\n";
    std::size_t defined = 0, elsewhere = 0;
    std::string where;
    for (const char* entry : kind.entries) {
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
        case Found::Missing: {
            std::string mangled = mangledExport(entry, elf.exported);
            bool hidden = std::find(elf.local.begin(), elf.local.end(), entry) != elf.local.end() ||
                          !mangledExport(entry, elf.local).empty();
            if (!mangled.empty())
                out << "  lacks   " << entry << ": exported as a C++ name (" << mangled
                    << "); declare it with VOK_EXPORT\n";
            else if (hidden)
                out << "  lacks   " << entry
                    << ": defined but not exported; declare it with VOK_EXPORT\n";
            else
                out << "  lacks   " << entry << "\n";
            break;
        }
        }
    }

    const auto outside = librariesFromOutside(elf);
    for (const auto& library : outside)
        out << "  needs   " << library.first
            << ", which the target root does not provide (found at " << library.second << ")\n";

    // What the stub answers for each entry the module itself lacks.
    const auto tellMissingAnswers = [&] {
        for (const char* entry : kind.entries)
            if (lookUpEntry(entry, where) != Found::Itself)
                out << "   " << missingAnswer(entry) << "\n";
    };
    const std::size_t needed = kind.entries.size();
    if (defined == needed && !outside.empty()) {
        out << "-> loads here only: put each library it needs into the target root, or link it "
               "into the module\n";
    } else if (defined == needed) {
        out << "-> complete\n";
    } else if (elsewhere != 0) {
        out << "-> incomplete: an entry counts only where the module itself defines it\n";
        if (&kind == &kServer)
            tellMissingAnswers();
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
        out << "-> incomplete: the stub does not call the module for a missing entry:\n";
        tellMissingAnswers();
    } else {
        out << "-> incomplete: the stub refuses the component at its first missing entry\n";
    }
    VxFreeLibrary(handle, 0);
    return defined == needed && outside.empty();
}

} // namespace vokctl
