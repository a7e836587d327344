//===- HeapTest.cpp - Heap operations of a routed call to a loaded module -===//
//
// This program replaces the C library's allocation functions with counting
// ones that pass every call on. Only calls of the task that opened a count,
// between its start and its end, are counted. The fixture servers of the
// root "quiet" record nothing, so what is counted is the stub's own.
//===----------------------------------------------------------------------===//

#include "StubTestSupport.h"
#include "vok.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* block);
}

namespace {

thread_local bool t_Counting = false;
thread_local std::uint32_t t_Allocations = 0;
thread_local std::uint32_t t_Frees = 0;

void countAllocation() {
    if (t_Counting)
        ++t_Allocations;
}

} // namespace

extern "C" {

void* malloc(std::size_t size) {
    countAllocation();
    return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) {
    countAllocation();
    return __libc_calloc(count, size);
}

void* realloc(void* block, std::size_t size) {
    countAllocation();
    return __libc_realloc(block, size);
}

void* memalign(std::size_t alignment, std::size_t size) {
    countAllocation();
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) {
    countAllocation();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** block, std::size_t alignment, std::size_t size) {
    countAllocation();
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr)
        return 12; // ENOMEM
    *block = p;
    return 0;
}

void free(void* block) {
    if (t_Counting && block != nullptr)
        ++t_Frees;
    __libc_free(block);
}

} // extern "C"

namespace {

struct HeapCount {
    std::uint32_t allocations;
    std::uint32_t frees;
};

/// The heap operations of one call of f on this task.
template <class F>
HeapCount countHeap(F f) {
    t_Allocations = 0;
    t_Frees = 0;
    t_Counting = true;
    f();
    t_Counting = false;
    return {t_Allocations, t_Frees};
}

constexpr std::uint32_t kNamed = VOK_MASK_ARG1 | VOK_MASK_ARG2 | VOK_MASK_SERVER_NAME;

TEST(RoutedCallHeap, CountingSeesTheCallsOfThisTask) {
    // The hook itself: one allocation and one free, also through new.
    HeapCount counted = countHeap([] { delete new int(1); });
    EXPECT_EQ(counted.allocations, 1u);
    EXPECT_EQ(counted.frees, 1u);
}

TEST(RoutedCallHeap, RequestForALoadedModuleAllocatesOnlyTheDirectoryBuffer) {
    useTargetRoot("quiet");
    struct Case {
        const char* what;
        std::int32_t (*call)();
    } cases[] = {{"get to the default module",
                  [] {
                      void* slot = nullptr;
                      return vokGetConfiguration(1, 1, &slot);
                  }},
                 {"get naming a module",
                  [] {
                      StorageRequest request =
                          makeRequest(sizeof(StorageRequest), kNamed, 1, 1, u"alpha");
                      void* slot = nullptr;
                      return vokGetConfigurationEx(&request, &slot);
                  }},
                 {"get naming it in capitals",
                  [] {
                      StorageRequest request =
                          makeRequest(sizeof(StorageRequest), kNamed, 1, 1, u"ALPHA");
                      void* slot = nullptr;
                      return vokGetConfiguration2(&request, &slot);
                  }},
                 {"open", [] {
                      void* slot = nullptr;
                      return vokOpenStorage(1, 1, &slot);
                  }}};
    for (const Case& c : cases) {
        ASSERT_EQ(c.call(), 1) << c.what << ": loads the module";
        std::int32_t status = 0;
        HeapCount counted = countHeap([&] { status = c.call(); });
        EXPECT_EQ(status, 1) << c.what;
        EXPECT_EQ(counted.allocations, 1u) << c.what;
        EXPECT_EQ(counted.frees, 1u) << c.what;
    }
}

} // namespace
