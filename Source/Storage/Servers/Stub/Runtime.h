//===- Runtime.h - The runtime and its registry of server modules -*- C++ -*-===//
//
// The one object through which the routed entry points reach a server
// module. It builds the module path a request selects, finds the module in
// its registry or loads it once, and forwards the call without holding its
// lock. Keys are ordered case-insensitively, so paths differing only in the
// case of a-z share one record.
//===----------------------------------------------------------------------===//
#ifndef VOK_RUNTIME_H
#define VOK_RUNTIME_H

#include "Mutex.h"
#include "ServerModule.h"
#include "StringBase.h"
#include "vok.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>

namespace vok {

/// Base of the runtime's extension slot, which nothing in the module fills.
class RuntimeExtension {
public:
    virtual ~RuntimeExtension() = default;
};

class Runtime {
public:
    Runtime();
    ~Runtime() noexcept(false);
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    std::uint32_t addRef();
    /// Drops a reference; at 0 the runtime destroys and frees itself.
    std::uint32_t release();

    /// Finds or loads the module the request selects. Status 0, or VOK_E_FAIL
    /// when no valid module path can be built (the registry is not touched),
    /// when the calling task is itself loading that module (a module
    /// constructor routing to its own path), or when the kernel refuses a
    /// lock take. A request for a loaded module takes the registry lock
    /// only; one that must load takes the load lock first (order: m_Guard,
    /// load lock, registry lock), so loads of all paths are serialized and
    /// no entry is claimed by a task that waits for the loader.
    std::int32_t getServerModule(const StorageRequest* request, ServerModule** module);

    std::int32_t openStorage(StorageRequest* request, void** output);
    std::int32_t createStorage(StorageRequest* request, void** output);
    std::int32_t getConfiguration(StorageRequest* request, void** output);

    void* allocate(std::uint32_t bytes);
    void deallocate(void* block);

    /// /c/tarva/system/<server name>.out, or /c/tarva/system/vokin.out when the
    /// request names no server. VOK_E_FAIL (and an empty path) when the name is
    /// not a plain 8-bit file name or the path would exceed 255 units. The
    /// name is read once from the caller's memory and checked in the copy.
    static std::int32_t buildServerModulePath(const StorageRequest* request,
                                              char16_t (&path)[kModulePathUnits]);
    /// Writes /c/tarva/system/ (bounded by the buffer); status 0.
    static std::int32_t getModuleDirectory(char16_t (&buffer)[kModulePathUnits]);
    /// Writes the request's server name and returns 0, or "vokout" and returns 1.
    static std::int32_t getServerName(const StorageRequest* request,
                                      char16_t (&buffer)[kModulePathUnits]);

    std::uint32_t referenceCount() const { return m_RefCount; }
    /// Number of module records (paths whose module has been made).
    std::size_t registrySize();
    /// The record registered for path, or null (case-insensitive lookup).
    ServerModule* findRegistered(const ka::tov::WideString& path);

    /// A module path in the caller's buffer, as the registry looks it up.
    struct PathKey {
        const char16_t* begin;
        const char16_t* end;
    };

    /// The wide string's case-insensitive order (CompareTextNoCase), also
    /// between a key and a path buffer, so a lookup makes no key string.
    struct RegistryOrder {
        using is_transparent = void;
        bool operator()(const ka::tov::WideString& a, const ka::tov::WideString& b) const;
        bool operator()(const ka::tov::WideString& a, const PathKey& b) const;
        bool operator()(const PathKey& a, const ka::tov::WideString& b) const;
    };

private:
    /// One path of the registry. module is made once and then never changes;
    /// it is published with one atomic store under the load lock, and read
    /// under the registry lock (entries are made under it and never
    /// dropped while requests run). loading is set while the module is being made
    /// and is read and written only under the load lock, so a request that
    /// finds it set is the loading task's own (a constructor's). The runtime
    /// deletes module itself; dropping an entry never destroys one.
    struct Entry {
        std::atomic<ServerModule*> module{nullptr};
        bool loading = false;
    };
    using Registry = std::map<ka::tov::WideString, Entry, RegistryOrder>;
    class LoadingClaim;

    std::int32_t route(StorageRequest* request, void** output, ServerModule::Entry entry);

    std::uint32_t m_RefCount;
    Registry m_Registry;
    ka::tov::Mutex m_Lock;
    std::unique_ptr<RuntimeExtension> m_Extension;
};

} // namespace vok

#endif // VOK_RUNTIME_H
