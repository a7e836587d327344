//===- LoaderConcurrencyTest.cpp - Loading and lookups from many tasks ----===//

#include <symLib.h>
#include <sysSymTbl.h>
#include <vxLoader.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

// The handle that freector.out and freedtor.out free, and what VxFreeLibrary
// answered them.
std::atomic<int> g_handleToFree{0};
std::atomic<int> g_freedStatus{1};

extern "C" int vokTestHandleToFree(void) {
    return g_handleToFree.load();
}

extern "C" void vokTestFreedByModule(int status) {
    g_freedStatus.store(status);
}

namespace {

using WhichFunction = const char* (*)();

// Each task loads a module, looks the shared name up while it holds that
// module, and frees it again, while the others do the same: every lookup
// finds one of the two modules, and every load gets a handle of its own.
TEST(LoaderConcurrency, LoadsLookupsAndFreesFromManyTasks) {
    setenv("VOK_TARGET_ROOT", FIXTURE_ROOT, 1);
    constexpr int kTasks = 4;
    constexpr int kRounds = 20;
    std::vector<std::vector<int>> handles(kTasks);
    std::vector<int> failures(kTasks, 0);

    std::mutex lock;
    std::condition_variable go;
    int ready = 0;
    std::vector<std::thread> tasks;
    for (int t = 0; t < kTasks; ++t)
        tasks.emplace_back([&, t] {
            {
                std::unique_lock<std::mutex> guard(lock);
                ++ready;
                go.notify_all();
                go.wait(guard, [&] { return ready == kTasks; });
            }
            const char* path = t % 2 == 0 ? "/c/modules/modA.out" : "/c/modules/modB.out";
            for (int round = 0; round < kRounds; ++round) {
                int handle = VxLoadLibraryFromPath(path, 0);
                if (handle == 0) {
                    ++failures[t];
                    continue;
                }
                handles[t].push_back(handle);
                char* value = nullptr;
                if (symFindByName(sysSymTbl, const_cast<char*>("vokFixtureWhich"), &value,
                                  nullptr) != OK) {
                    ++failures[t];
                } else {
                    std::string which = reinterpret_cast<WhichFunction>(value)();
                    if (which != "A" && which != "B")
                        ++failures[t];
                }
                if (VxFreeLibrary(handle, 0) != OK)
                    ++failures[t];
            }
        });
    for (auto& task : tasks)
        task.join();

    std::set<int> distinct;
    for (int t = 0; t < kTasks; ++t) {
        EXPECT_EQ(failures[t], 0) << "task " << t;
        distinct.insert(handles[t].begin(), handles[t].end());
    }
    EXPECT_EQ(distinct.size(), static_cast<size_t>(kTasks * kRounds));
    char* value = nullptr;
    EXPECT_EQ(symFindByName(sysSymTbl, const_cast<char*>("vokFixtureWhich"), &value, nullptr),
              ERROR);
}

/// Ends the process when done is not set within a bound: a task that is
/// stuck can never be joined, and ctest should not wait for its timeout.
void requireDone(const std::atomic<bool>& done, const char* what) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done.load()) {
        if (std::chrono::steady_clock::now() > limit) {
            std::fprintf(stderr, "deadlock: %s did not finish within 20 s\n", what);
            std::fflush(nullptr);
            std::_Exit(1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

/// A module that frees another one while it is being loaded or freed itself.
struct FreeingModule {
    const char* path;
    bool inDestructor; ///< frees from its destructor, when it is freed itself
};

void PrintTo(const FreeingModule& m, std::ostream* os) {
    *os << m.path;
}

class LoaderFreesFromAModule : public ::testing::TestWithParam<FreeingModule> {};

// A module frees another one from its constructor or destructor while
// another task is inside symFindByName: that task may have the freed module
// pinned and wait for the C library's loader lock, which the load or free
// holds. Both finish, in every round, the free succeeds, and the freed
// module's symbols are gone.
TEST_P(LoaderFreesFromAModule, WhileAnotherTaskLooksASymbolUp) {
    setenv("VOK_TARGET_ROOT", FIXTURE_ROOT, 1);
    const FreeingModule freeing = GetParam();
    std::atomic<bool> stop{false};
    std::atomic<bool> lookerDone{false};
    std::atomic<int> lookups{0};
    std::thread looker([&] {
        while (!stop.load()) {
            char* value = nullptr;
            symFindByName(sysSymTbl, const_cast<char*>("vokFixtureOwnA"), &value, nullptr);
            ++lookups;
        }
        lookerDone = true;
    });
    for (int round = 0; round < 10; ++round) {
        const int held = VxLoadLibraryFromPath("/c/modules/modA.out", 0);
        if (held == 0) {
            ADD_FAILURE() << "modA.out did not load";
            break;
        }
        g_handleToFree = held;
        g_freedStatus = 1;
        int module = 0;
        if (freeing.inDestructor)
            module = VxLoadLibraryFromPath(freeing.path, 0);
        // The looker is searching the table with modA.out in it.
        const int seen = lookups.load();
        while (lookups.load() < seen + 2)
            std::this_thread::yield();

        std::atomic<bool> done{false};
        int freed = ERROR;
        std::thread task([&] {
            if (freeing.inDestructor)
                freed = VxFreeLibrary(module, 0);
            else
                module = VxLoadLibraryFromPath(freeing.path, 0);
            done = true;
        });
        requireDone(done, "a module freeing another one");
        task.join();
        EXPECT_NE(module, 0) << "round " << round;
        EXPECT_EQ(g_freedStatus.load(), OK) << "round " << round;
        EXPECT_EQ(VxFreeLibrary(held, 0), ERROR) << "the module freed it, round " << round;
        if (!freeing.inDestructor && module != 0)
            freed = VxFreeLibrary(module, 0);
        EXPECT_EQ(freed, OK) << "round " << round;
    }
    stop = true;
    requireDone(lookerDone, "the task looking symbols up");
    looker.join();
    char* value = nullptr;
    EXPECT_EQ(symFindByName(sysSymTbl, const_cast<char*>("vokFixtureOwnA"), &value, nullptr),
              ERROR);
}

INSTANTIATE_TEST_SUITE_P(ConstructorAndDestructor, LoaderFreesFromAModule,
                         ::testing::Values(FreeingModule{"/c/modules/freector.out", false},
                                           FreeingModule{"/c/modules/freedtor.out", true}),
                         [](const ::testing::TestParamInfo<FreeingModule>& info) {
                             return info.param.inDestructor ? "FromItsDestructor"
                                                            : "FromItsConstructor";
                         });

} // namespace
