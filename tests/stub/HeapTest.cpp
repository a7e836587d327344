//===- HeapTest.cpp - Heap operations of a routed call to a loaded module -===//
//
// The allocation functions of HeapCount.h count the calls of this task
// between the start and the end of a count. The fixture servers of the root
// "quiet" record nothing, so what is counted is the stub's own.
//===----------------------------------------------------------------------===//

#include "HeapCount.h"
#include "StubTestSupport.h"
#include "vok.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

constexpr std::uint32_t kNamed = VOK_MASK_ARG1 | VOK_MASK_ARG2 | VOK_MASK_SERVER_NAME;

TEST(RoutedCallHeap, CountingSeesTheCallsOfThisTask) {
    // The hook itself: one allocation and one free, also through new.
    // Through a volatile pointer, or the compiler may drop the pair.
    heapcount::Counts counted = heapcount::during([] {
        int* volatile block = new int(1);
        delete block;
    });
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
        heapcount::Counts counted = heapcount::during([&] { status = c.call(); });
        EXPECT_EQ(status, 1) << c.what;
        EXPECT_EQ(counted.allocations, 1u) << c.what;
        EXPECT_EQ(counted.frees, 1u) << c.what;
    }
}

} // namespace
