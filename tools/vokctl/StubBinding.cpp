//===- StubBinding.cpp - The stub module's entry points, once loaded -----===//

#include "StubBinding.h"

#include "LoaderReport.h"

#include <symLib.h>
#include <sysSymTbl.h>
#include <vxLoader.h>
#include <vxWorks.h>

namespace vokctl {

namespace {

// Gives null when the lookup fails, so a caller needs no separate status to tell an absent name
// from a found one.
void* findSymbol(const char* name) {
    char* value = nullptr;
    SYM_TYPE type = 0;
    // symFindByName only reads the name; its parameter merely lacks const.
    if (symFindByName(sysSymTbl, const_cast<char*>(name), &value, &type) != OK)
        return nullptr;
    return value;
}

// F is deduced from the field passed in, so the address is cast to exactly that entry's function
// type. An absent name leaves the field null and is added to missing, with a comma before it
// unless it is the first.
template <class F>
void resolve(F& entry, const char* name, std::string& missing) {
    entry = reinterpret_cast<F>(findSymbol(name));
    if (entry == nullptr)
        missing += std::string(missing.empty() ? "" : ", ") + name;
}

} // namespace

bool StubBinding::load(const std::string& targetPath, std::string& problem) {
    if (VxLoadLibraryFromPath(targetPath.c_str(), 0) == 0) {
        problem = "cannot load the stub module " + targetPath + ": " + loaderReason();
        return false;
    }
    // Each entry is tried before the result is judged, so one message can name several absent
    // exports, such as "vokInitialize, vokFinalize".
    std::string missing;
    resolve(m_entries.openStorage, "vokOpenStorage", missing);
    resolve(m_entries.createStorage, "vokCreateStorage", missing);
    resolve(m_entries.getConfiguration, "vokGetConfiguration", missing);
    resolve(m_entries.getConfigurationEx, "vokGetConfigurationEx", missing);
    resolve(m_entries.getConfiguration2, "vokGetConfiguration2", missing);
    resolve(m_entries.createConfiguration, "vokCreateConfiguration", missing);
    resolve(m_entries.initialize, "vokInitialize", missing);
    resolve(m_entries.finalize, "vokFinalize", missing);
    if (!missing.empty()) {
        problem = "the stub module " + targetPath + " does not export " + missing;
        return false;
    }
    return true;
}

} // namespace vokctl
