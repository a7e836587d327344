//===- StubBinding.h - The stub module's entry points, once loaded -------===//
//
// vokctl loads the stub module through the target's loader function, as the
// target would, and finds its exported entry points by name in the system
// symbol table. Nothing else in vokctl touches the loaded stub.
//===----------------------------------------------------------------------===//
#ifndef VOKCTL_STUB_BINDING_H
#define VOKCTL_STUB_BINDING_H

#include "vok.h"

#include <string>

namespace vokctl {

/// The stub's eight entry points.
struct StubEntries {
    int32_t (*openStorage)(int32_t, int32_t, void**) = nullptr;
    int32_t (*createStorage)(int32_t, int32_t, void**) = nullptr;
    int32_t (*getConfiguration)(int32_t, int32_t, void**) = nullptr;
    int32_t (*getConfigurationEx)(StorageRequest*, void**) = nullptr;
    int32_t (*getConfiguration2)(StorageRequest*, void**) = nullptr;
    int32_t (*createConfiguration)(int32_t) = nullptr;
    int32_t (*initialize)(void) = nullptr;
    int32_t (*finalize)(void) = nullptr;
};

/// Loads the stub module at a target path (VxLoadLibraryFromPath, so its
/// start-up tables run) and resolves its entries. The module stays loaded
/// for the rest of the process, as on the target.
class StubBinding {
public:
    /// True when the module loaded and exports all eight entries; otherwise
    /// problem says what went wrong, with the loader's reason.
    bool load(const std::string& targetPath, std::string& problem);

    const StubEntries& entries() const { return m_entries; }

private:
    StubEntries m_entries;
};

} // namespace vokctl

#endif // VOKCTL_STUB_BINDING_H
