//===- Memory.cpp - Heap helpers behind string storage ---------------------===//
#include "Memory.h"

#include <atomic>
#include <cstdlib>

namespace ka {
namespace tov {

// Each raising function calls its Try twin and turns null into a throw, so malloc and realloc are
// each reached in one place. In fault-injection builds the Try functions first ask
// allocationShouldFail, which uses up the process-wide countdown that SetAllocationFailure arms;
// an injected failure therefore returns before the heap is touched.
const char* BadAllocation::what() const noexcept {
    return "bad allocation";
}

void RaiseBadAllocation() {
    throw BadAllocation();
}

#ifdef KA_TOV_ALLOC_FAULT_INJECTION
namespace {
// Calls still to pass before the first failure (0: disarmed), and how many
// consecutive calls fail from there.
std::atomic<std::uint32_t> g_FailIn{0};
std::atomic<std::uint32_t> g_FailCount{0};
std::atomic<std::uint32_t> g_Calls{0};
std::atomic<std::uint32_t> g_Failures{0};
} // namespace

namespace detail {
bool allocationShouldFail() {
    g_Calls.fetch_add(1, std::memory_order_relaxed);
    std::uint32_t in = g_FailIn.load(std::memory_order_relaxed);
    if (in == 0)
        return false;
    // With nth 2 and count 1, the first call lowers 2 to 1 and passes; the second finds 1, fails,
    // and brings the count to 0, which disarms the seam.
    if (in > 1) {
        g_FailIn.store(in - 1, std::memory_order_relaxed);
        return false;
    }
    std::uint32_t count = g_FailCount.load(std::memory_order_relaxed);
    // The all-ones count is never lowered, so g_FailIn stays at 1 and failures go on until the
    // seam is set again.
    if (count != 0xFFFFFFFFu) {
        --count;
        g_FailCount.store(count, std::memory_order_relaxed);
        if (count == 0)
            g_FailIn.store(0, std::memory_order_relaxed);
    }
    g_Failures.fetch_add(1, std::memory_order_relaxed);
    return true;
}
} // namespace detail

void SetAllocationFailure(std::uint32_t nth, std::uint32_t count) {
    // An armed count of 0 would wrap to 0xFFFFFFFF at the first failure and then fail without end,
    // so it disarms instead.
    if (count == 0)
        nth = 0;
    g_FailCount.store(count, std::memory_order_relaxed);
    g_FailIn.store(nth, std::memory_order_relaxed);
}

std::uint32_t AllocationCalls() {
    return g_Calls.load(std::memory_order_relaxed);
}
std::uint32_t AllocationFailures() {
    return g_Failures.load(std::memory_order_relaxed);
}
#endif

void* TryAllocateMemory(std::size_t size) {
#ifdef KA_TOV_ALLOC_FAULT_INJECTION
    if (detail::allocationShouldFail())
        return nullptr;
#endif
    return std::malloc(size);
}

void* AllocateMemory(std::size_t size) {
    void* p = TryAllocateMemory(size);
    if (p == nullptr)
        RaiseBadAllocation();
    return p;
}

void* TryReallocateMemory(void* block, std::size_t size) {
#ifdef KA_TOV_ALLOC_FAULT_INJECTION
    if (detail::allocationShouldFail())
        return nullptr;
#endif
    return std::realloc(block, size);
}

void* ReallocateMemory(void* block, std::size_t size) {
    void* p = TryReallocateMemory(block, size);
    // realloc may return null for size 0 without having failed, so only a non-zero size raises.
    if (p == nullptr && size != 0)
        RaiseBadAllocation();
    return p;
}

void FreeMemory(void* block) {
    if (block != nullptr)
        std::free(block);
}

} // namespace tov
} // namespace ka
