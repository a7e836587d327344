//===- LoaderConcurrencyTest.cpp - Loading and lookups from many tasks ----===//

#include <symLib.h>
#include <sysSymTbl.h>
#include <vxLoader.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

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

} // namespace
