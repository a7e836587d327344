//===- HeapCount.h - Counting the heap operations of one task ---*- C++ -*-===//
//
// Include this in exactly one file of a program: it replaces the C library's
// allocation functions with ones that pass every call on and count the calls
// of a task that has opened a count. Not for sanitizer builds, whose runtimes
// bring allocation functions of their own.
//===----------------------------------------------------------------------===//
#ifndef VOK_TESTS_HEAPCOUNT_H
#define VOK_TESTS_HEAPCOUNT_H

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib> // the C library declares these functions first

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* block);
}

namespace heapcount {

/// Heap operations of one task between start and stop.
struct Counts {
    std::uint64_t allocations;
    std::uint64_t frees;
};

inline thread_local bool t_Counting = false;
inline thread_local Counts t_Counts = {0, 0};

/// Opens this task's count at zero.
inline void start() {
    t_Counts = {0, 0};
    t_Counting = true;
}

/// Closes this task's count and returns it.
inline Counts stop() {
    t_Counting = false;
    return t_Counts;
}

/// What calling f once on this task allocates and frees.
template <class F>
Counts during(F f) {
    start();
    f();
    return stop();
}

inline void countAllocation() {
    if (__builtin_expect(t_Counting, 0))
        ++t_Counts.allocations;
}

} // namespace heapcount

extern "C" {

void* malloc(std::size_t size) {
    heapcount::countAllocation();
    return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) {
    heapcount::countAllocation();
    return __libc_calloc(count, size);
}

void* realloc(void* block, std::size_t size) {
    heapcount::countAllocation();
    return __libc_realloc(block, size);
}

void* memalign(std::size_t alignment, std::size_t size) {
    heapcount::countAllocation();
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) {
    heapcount::countAllocation();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** block, std::size_t alignment, std::size_t size) {
    heapcount::countAllocation();
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr)
        return ENOMEM;
    *block = p;
    return 0;
}

void free(void* block) {
    if (__builtin_expect(heapcount::t_Counting, 0) && block != nullptr)
        ++heapcount::t_Counts.frees;
    __libc_free(block);
}

} // extern "C"

#endif // VOK_TESTS_HEAPCOUNT_H
