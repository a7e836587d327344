//===- StartupTableTest.cpp - Running constructor and destructor tables ---===//

#include <vxStartup.h>

#include <gtest/gtest.h>

#include <ostream>

#include <string>

namespace {

// Log of the entries that ran. Each of the three functions below appends its own digit, so the
// string shows order and repetition together. The entries take no arguments and return nothing, so
// a global is how they report back, and SetUp must clear it between cases.
std::string g_calls;

void first() {
    g_calls += '1';
}
void second() {
    g_calls += '2';
}
void third() {
    g_calls += '3';
}

using Runner = void (*)(VOIDFUNCPTR const*);

struct TableCase {
    const char* name;
    Runner run;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const TableCase& c, std::ostream* os) {
    *os << c.name;
}

class StartupTable : public ::testing::TestWithParam<TableCase> {
protected:
    void SetUp() override { g_calls.clear(); }
};

TEST_P(StartupTable, RunsEntriesInOrderUpToTheFirstNullEntry) {
    // The entry after the null must stay unrun: a runner that skipped nulls would give 1231 here
    // instead of 123.
    const VOIDFUNCPTR table[] = {first, second, third, nullptr, first};
    GetParam().run(table);
    EXPECT_EQ(g_calls, "123");
}

TEST_P(StartupTable, RunsAnEntryAsOftenAsItIsListed) {
    const VOIDFUNCPTR table[] = {second, first, second, nullptr};
    GetParam().run(table);
    EXPECT_EQ(g_calls, "212");
}

TEST_P(StartupTable, EmptyOrNullTableRunsNothing) {
    // The leading null ends this table at once, so first, listed behind it, must not add its
    // digit.
    const VOIDFUNCPTR empty[] = {nullptr, first};
    GetParam().run(empty);
    GetParam().run(nullptr);
    EXPECT_EQ(g_calls, "");
}

const TableCase kRunners[] = {
    {"Constructors", vxStartupRunConstructors},
    {"Destructors", vxStartupRunDestructors},
};

INSTANTIATE_TEST_SUITE_P(Tables, StartupTable, ::testing::ValuesIn(kRunners),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
