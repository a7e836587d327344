//===- vok.cpp - The exported entry points of the storage stub ------------===//
//
// Five functions route a request record to a server module through the
// runtime; vokCreateConfiguration goes to the legacy in-process component;
// vokInitialize and vokFinalize keep the runtime's reference count.
//===----------------------------------------------------------------------===//

#include "vok.h"

#include "Globals.h"
#include "Runtime.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

#if UINTPTR_MAX == 0xFFFFFFFFu
// On the 32-bit target the record is the 60-byte layout server modules read.
static_assert(sizeof(StorageRequest) == 60, "request record is 60 bytes");
static_assert(offsetof(StorageRequest, size) == 0, "size at 0");
static_assert(offsetof(StorageRequest, mask) == 4, "mask at 4");
static_assert(offsetof(StorageRequest, arg1) == 8, "arg1 at 8");
static_assert(offsetof(StorageRequest, arg2) == 12, "arg2 at 12");
static_assert(offsetof(StorageRequest, field3) == 16, "field3 at 16");
static_assert(offsetof(StorageRequest, serverName) == 20, "serverName at 20");
static_assert(offsetof(StorageRequest, serverFields) == 24, "server fields from 24");
#elif UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
// The 64-bit host layout that vok.h and docs/server-modules.md give.
static_assert(offsetof(StorageRequest, field3) == 16, "field3 at 16");
static_assert(offsetof(StorageRequest, serverName) == 24, "serverName at 24");
static_assert(offsetof(StorageRequest, serverFields) == 32, "server fields from 32");
static_assert(sizeof(StorageRequest) == 72, "request record is 72 bytes");
#endif

std::atomic<vok::Runtime*> g_Runtime{nullptr};

namespace {

using ka::tov::MutexLock;
using vok::Runtime;

/// Holds m_Guard for a scope. held() tells whether the calling task holds
/// the guard: taken here, or its own already when the kernel refused this
/// take (a server entry calling back into an open or create request keeps
/// its outer take). A call that does not hold it does nothing and answers
/// VOK_E_FAIL: without the guard two tasks could each make a runtime, and
/// an open or create request would run beside another one.
class GuardHold {
public:
    GuardHold() : m_Lock(m_Guard) {}
    GuardHold(const GuardHold&) = delete;
    GuardHold& operator=(const GuardHold&) = delete;

    bool held() const { return m_Lock.held() || m_Guard.isLockedByCaller(); }

private:
    MutexLock m_Lock;
};

/// Creates the runtime on first use; the caller holds m_Guard. A runtime
/// whose construction raised is not stored, so the next call tries again.
Runtime* obtainRuntime() {
    Runtime* runtime = g_Runtime.load(std::memory_order_acquire);
    if (runtime == nullptr) {
        // A runtime is destroyed only by release, which lets an unloader's
        // error out; nothing here can raise once it is made.
        runtime = new Runtime();
        runtime->addRef();
        g_Runtime.store(runtime, std::memory_order_release);
    }
    return runtime;
}

/// A record for the default server with the caller's two values; the
/// server fields stay clear, their mask bits are not set.
StorageRequest defaultRequest(std::int32_t arg1, std::int32_t arg2) {
    StorageRequest request = {};
    request.size = sizeof(StorageRequest);
    request.mask = VOK_MASK_ARG1 | VOK_MASK_ARG2;
    request.arg1 = arg1;
    request.arg2 = arg2;
    return request;
}

/// What vokOpenStorage and vokCreateStorage do: the default server's
/// operation for the caller's two values, with the guard held for the whole
/// call, the server's entry included.
std::int32_t routeStorage(std::int32_t (Runtime::*operation)(StorageRequest*, void**),
                          std::int32_t arg1, std::int32_t arg2, void** output) {
    StorageRequest request = defaultRequest(arg1, arg2);
    GuardHold guard;
    if (!guard.held())
        return VOK_E_FAIL;
    return (obtainRuntime()->*operation)(&request, output);
}

/// What vokGetConfiguration2 does. The three configuration entry points call
/// this, not the exported name: a call by that name would be bound by the
/// dynamic linker, and a caller (or a library loaded before us) that defines
/// its own vokGetConfiguration2 would take over the module's routing.
std::int32_t routeConfiguration(StorageRequest* request, void** output) {
    // Nothing is read through a null output pointer, and no server sees it.
    if (output == nullptr)
        return VOK_E_FAIL;
    // The guard serializes only the creation of the runtime. Once it exists
    // a configuration request does not wait for the guard, which an open or
    // create request holds for as long as its server runs.
    Runtime* runtime = g_Runtime.load(std::memory_order_acquire);
    if (runtime == nullptr) {
        GuardHold guard;
        if (!guard.held())
            return VOK_E_FAIL;
        runtime = obtainRuntime();
    }
    std::int32_t status = runtime->getConfiguration(request, output);
    if (status >= 0 && *output == nullptr)
        status = VOK_E_FAIL;
    return status;
}

} // namespace

extern "C" {

VOK_EXPORT int32_t vokOpenStorage(int32_t arg1, int32_t arg2, void** output) {
    return routeStorage(&Runtime::openStorage, arg1, arg2, output);
}

VOK_EXPORT int32_t vokCreateStorage(int32_t arg1, int32_t arg2, void** output) {
    return routeStorage(&Runtime::createStorage, arg1, arg2, output);
}

VOK_EXPORT int32_t vokGetConfiguration2(StorageRequest* request, void** output) {
    return routeConfiguration(request, output);
}

VOK_EXPORT int32_t vokGetConfiguration(int32_t arg1, int32_t arg2, void** output) {
    StorageRequest request = defaultRequest(arg1, arg2);
    return routeConfiguration(&request, output);
}

VOK_EXPORT int32_t vokGetConfigurationEx(StorageRequest* request, void** output) {
    return routeConfiguration(request, output);
}

VOK_EXPORT int32_t vokCreateConfiguration(int32_t value) {
    int32_t status = loadInProcessComponent();
    if (status < 0)
        return status;
    // The entries that were resolved before a missing one stay set, but the
    // component is refused by every call, not only by the one that found it.
    if (!inProcessComponentComplete())
        return VOK_E_FAIL;
    return g_CreateConfig(value);
}

VOK_EXPORT int32_t vokInitialize(void) {
    GuardHold guard;
    if (!guard.held())
        return VOK_E_FAIL;
    Runtime* runtime = g_Runtime.load(std::memory_order_acquire);
    if (runtime == nullptr) {
        runtime = new Runtime();
        g_Runtime.store(runtime, std::memory_order_release);
    }
    runtime->addRef();
    return 0;
}

VOK_EXPORT int32_t vokFinalize(void) {
    GuardHold guard;
    return guard.held() ? 0 : VOK_E_FAIL;
}

} // extern "C"

bool isRuntimeAbsent() {
    MutexLock guard(m_Guard);
    return g_Runtime.load() == nullptr;
}

void* allocateThroughRuntime(std::uint32_t bytes) {
    GuardHold guard;
    if (!guard.held())
        return nullptr;
    return obtainRuntime()->allocate(bytes);
}

void deallocateThroughRuntime(void* block) {
    GuardHold guard;
    // Without the guard no runtime is made; a block comes from
    // allocateThroughRuntime, which made one, so it is freed all the same.
    Runtime* runtime = guard.held() ? obtainRuntime() : g_Runtime.load(std::memory_order_acquire);
    if (runtime != nullptr)
        runtime->deallocate(block);
}
