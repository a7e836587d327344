//===- Memory.h - Heap helpers behind string storage -----------*- C++ -*-===//
//
// Five small functions over malloc/realloc/free. The raising forms turn a
// null result into BadAllocation (a std::bad_alloc) so that string code never tests results;
// the Try forms return the heap's answer unchanged. Storage obtained here is
// released only with FreeMemory and never mixed with array new/delete.
//
// Test builds (KA_TOV_ALLOC_FAULT_INJECTION defined) add a seam that makes
// chosen allocations fail. It is consulted by TryAllocateMemory,
// TryReallocateMemory and NewArray, i.e. by every allocation the library
// makes on purpose:
//
//   {
//       ka::tov::AllocationFailure fail(2);  // the 2nd call from now fails
//       s.append('x');                       // ...
//   }                                        // disarmed again
//
//   AllocationFailure(1, AllocationFailure::kEvery)  // every call fails
//
// Array buffers (the narrow/wide and UTF-8 conversion results) must be
// allocated with NewArray<T>(n) rather than a bare new T[n], so that the
// seam can make them fail too; release them with delete[].
//===----------------------------------------------------------------------===//
#ifndef KA_TOV_MEMORY_H
#define KA_TOV_MEMORY_H

#include <cstddef>
#include <cstdint>
#include <new>

namespace ka {
namespace tov {

/// What the memory helpers raise when the heap refuses a block: a
/// std::bad_alloc (callers catch it as that) whose what() is
/// "bad allocation" on every toolchain.
class BadAllocation : public std::bad_alloc {
public:
    const char* what() const noexcept override;
};

/// Raises BadAllocation.
[[noreturn]] void RaiseBadAllocation();

/// malloc(size); null when the heap cannot give the block.
void* TryAllocateMemory(std::size_t size);
/// malloc(size); raises BadAllocation (a std::bad_alloc) instead of returning null.
void* AllocateMemory(std::size_t size);
/// realloc(block, size); null on failure, the block then left intact.
void* TryReallocateMemory(void* block, std::size_t size);
/// realloc(block, size); raises BadAllocation when realloc yields null for
/// a non-zero size (the block is then left intact). A zero size never raises.
void* ReallocateMemory(void* block, std::size_t size);
/// free(block) unless block is null.
void FreeMemory(void* block);

#ifdef KA_TOV_ALLOC_FAULT_INJECTION
namespace detail {
/// True when the seam says the allocation being made now must fail.
bool allocationShouldFail();
} // namespace detail

/// Arms the seam: counting from the next allocation as 1, the calls
/// nth .. nth+count-1 fail. nth == 0 disarms. Process-wide; arm it only
/// while a single thread allocates.
void SetAllocationFailure(std::uint32_t nth, std::uint32_t count = 1);
/// Number of allocations the seam has seen since the process started
/// (successful or failed).
std::uint32_t AllocationCalls();
/// Number of allocations the seam has made fail since the process started.
std::uint32_t AllocationFailures();

/// Scope that arms the seam and disarms it on every way out.
class AllocationFailure {
public:
    static constexpr std::uint32_t kEvery = 0xFFFFFFFFu;
    explicit AllocationFailure(std::uint32_t nth, std::uint32_t count = 1)
        : m_FailuresAtStart(AllocationFailures()) {
        SetAllocationFailure(nth, count);
    }
    ~AllocationFailure() { SetAllocationFailure(0); }
    AllocationFailure(const AllocationFailure&) = delete;
    AllocationFailure& operator=(const AllocationFailure&) = delete;
    /// True once at least one allocation has been made to fail in this scope.
    bool fired() const { return AllocationFailures() != m_FailuresAtStart; }

private:
    std::uint32_t m_FailuresAtStart;
};
#endif

/// new T[n], failing through the seam in test builds (BadAllocation).
/// Release the result with delete[].
template <class T>
T* NewArray(std::size_t n) {
#ifdef KA_TOV_ALLOC_FAULT_INJECTION
    if (detail::allocationShouldFail())
        RaiseBadAllocation();
#endif
    return new T[n];
}

} // namespace tov
} // namespace ka

#endif // KA_TOV_MEMORY_H
