//===- OneTestPerProcess.cpp - Refuses to run several stub tests at once --===//
//
// Module state (the runtime, the loaded modules, the legacy globals, the
// target root the loader was given) lives as long as the process, and each
// test here expects a freshly loaded module. ctest runs every test in a
// process of its own; a program started by hand with more than one test
// selected says so in one line instead of running tests that would trip
// over each other's state.
//===----------------------------------------------------------------------===//

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace {

class OneTestPerProcess : public ::testing::Environment {
public:
    void SetUp() override {
        const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
        if (unit.test_to_run_count() <= 1 && GTEST_FLAG_GET(repeat) == 1)
            return;
        std::fflush(stdout);
        std::fprintf(stderr,
                     "Each test needs a freshly loaded module: run these tests through ctest, "
                     "or one at a time with --gtest_filter=Suite.Test\n");
        std::exit(2);
    }
};

const ::testing::Environment* const g_Registered =
    ::testing::AddGlobalTestEnvironment(new OneTestPerProcess);

} // namespace
