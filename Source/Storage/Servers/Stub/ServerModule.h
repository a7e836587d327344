//===- ServerModule.h - One loaded server module -----------------*- C++ -*-===//
//
// A record per module path: the module loaded through SharedLibrary, its
// three entries resolved by symbol name, and whether loading failed. A record
// never changes state; a failed one answers VOK_E_FAIL for good.
//===----------------------------------------------------------------------===//
#ifndef VOK_SERVERMODULE_H
#define VOK_SERVERMODULE_H

#include "vok.h"

#include "osdep/SharedLibrary.h"

#include <cstdint>

namespace vok {

/// Units of a module path, the terminator included.
constexpr std::uint32_t kModulePathUnits = 256;

class ServerModule {
public:
    /// One of the three operations below, for the runtime's routing.
    using Entry = std::int32_t (ServerModule::*)(StorageRequest*, void**);

    /// Loads the module at path (at most 255 units and a terminator) and
    /// resolves the entries that module defines itself; one it lacks stays
    /// null. Prints "Failed to load <path>" when it does not load.

    explicit ServerModule(const char16_t* path);
    /// Unloads the module; a missing unloader's PosixError passes through.
    ~ServerModule() noexcept(false);
    ServerModule(const ServerModule&) = delete;
    ServerModule& operator=(const ServerModule&) = delete;

    std::int32_t openStorage(StorageRequest* request, void** output);
    std::int32_t createStorage(StorageRequest* request, void** output);
    std::int32_t getConfiguration(StorageRequest* request, void** output);

    const char16_t* path() const { return m_Path; }
    std::int32_t status() const { return m_Status; }
    const ka::tov::osdep::SharedLibrary* library() const { return m_Library; }

private:
    std::int32_t call(VokServerEntry entry, StorageRequest* request, void** output);

    char16_t m_Path[kModulePathUnits];
    ka::tov::osdep::SharedLibrary* m_Library;
    VokServerEntry m_OpenStorage2;
    VokServerEntry m_CreateStorage2;
    VokServerEntry m_GetConfiguration2;
    std::int32_t m_Status;
};

} // namespace vok

#endif // VOK_SERVERMODULE_H
