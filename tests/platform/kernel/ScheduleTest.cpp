//===- ScheduleTest.cpp - Controlled runs of the kernel emulation ---------===//
//
// Controlled mode is entered once per process, so each case runs its run in
// a forked child, which writes what it saw into a pipe; a child that does
// not end within a bound is killed, and the case fails instead of hanging.
//===----------------------------------------------------------------------===//

#include <semLib.h>
#include <symLib.h>
#include <sysSymTbl.h>
#include <vxHostKernel.h>
#include <vxHostSchedule.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// --- In the child --------------------------------------------------------

/// What a run's tasks and its end put down, in order.
std::string g_log;

void note(const std::string& what) {
    g_log += what + ";";
}

const char* endName(VxScheduleEnd end) {
    switch (end) {
    case VX_SCHEDULE_DONE:
        return "done";
    case VX_SCHEDULE_DEADLOCK:
        return "deadlock";
    case VX_SCHEDULE_BUDGET:
        return "budget";
    }
    return "?";
}

/// Always switches to another task than the current one when it can.
int switchAway(void*, const VxScheduleChoice* choice) {
    for (int i = 0; i < VX_SCHEDULE_MAX_TASKS; ++i)
        if (i != choice->current && (choice->canRun & (1u << i)) != 0)
            return i;
    return choice->current;
}

/// Runs setup in a child in controlled mode, then the run; returns the log,
/// the run's end and its description of the waits.
std::string inControlledRun(VxScheduleChooser chooser, long budget,
                            const std::function<void()>& setup) {
    int pipe[2];
    if (::pipe(pipe) != 0)
        return "no pipe";
    const pid_t child = fork();
    if (child == 0) {
        close(pipe[0]);
        alarm(20);
        vxScheduleBegin(chooser, nullptr, nullptr, budget);
        setup();
        const VxScheduleEnd end = vxScheduleRun();
        char waits[2048];
        vxScheduleDescribe(waits, sizeof waits);
        const std::string text = g_log + endName(end) + "\n" + waits;
        if (write(pipe[1], text.data(), text.size()) < 0)
            _exit(2);
        _exit(0);
    }
    close(pipe[1]);
    std::string text;
    char buffer[512];
    ssize_t n;
    while ((n = read(pipe[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(n));
    close(pipe[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFSIGNALED(status))
        text += "killed by signal " + std::to_string(WTERMSIG(status));
    return text;
}

/// The log and end, without the description.
std::string head(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

using Body = void (*)(void*);

void spawn(const char* name, Body body, void* arg = nullptr) {
    if (vxScheduleSpawn(name, body, arg) < 0)
        note("no task");
}

// --- One task at a time, chosen at each point ----------------------------

int g_shared = 0;

/// Reads the shared count, offers a turn, writes it back one higher: what it
/// writes shows who ran in between.
void incrementTwice(void* name) {
    for (int i = 0; i < 2; ++i) {
        const int seen = g_shared;
        vxScheduleYield();
        g_shared = seen + 1;
        note(std::string(static_cast<const char*>(name)) + std::to_string(g_shared));
    }
}

struct Interleaving {
    const char* policy;
    VxScheduleChooser chooser;
    const char* log;
};

void PrintTo(const Interleaving& row, std::ostream* os) {
    *os << row.policy;
}

class ScheduleInterleaving : public ::testing::TestWithParam<Interleaving> {};

TEST_P(ScheduleInterleaving, FollowsTheChooserAtEveryPoint) {
    const std::string text = inControlledRun(GetParam().chooser, 0, [] {
        spawn("A", incrementTwice, const_cast<char*>("A"));
        spawn("B", incrementTwice, const_cast<char*>("B"));
    });
    EXPECT_EQ(head(text), GetParam().log) << text;
}

INSTANTIATE_TEST_SUITE_P(Choosers, ScheduleInterleaving,
                         ::testing::Values(
                             // The current task goes on while it can: A's two increments, then B's.
                             Interleaving{"CurrentGoesOn", nullptr, "A1;A2;B3;B4;done"},
                             // A switch at every point: each task writes over the other's update.
                             Interleaving{"SwitchAtEveryPoint", switchAway, "A1;B1;A2;B2;done"}),
                         [](const ::testing::TestParamInfo<Interleaving>& info) {
                             return info.param.policy;
                         });

// --- Waits in the run ----------------------------------------------------

SEM_ID g_first = nullptr;
SEM_ID g_second = nullptr;

void takeFirstThenSecond(void*) {
    semTake(g_first, WAIT_FOREVER);
    note("A has first");
    vxScheduleYield();
    semTake(g_second, WAIT_FOREVER);
    note("A has both");
    semGive(g_second);
    semGive(g_first);
}

void takeSecondThenFirst(void*) {
    semTake(g_second, WAIT_FOREVER);
    note("B has second");
    vxScheduleYield();
    semTake(g_first, WAIT_FOREVER);
    note("B has both");
    semGive(g_first);
    semGive(g_second);
}

void makeTwoSemaphores() {
    g_first = semMCreate(SEM_Q_PRIORITY);
    g_second = semMCreate(SEM_Q_PRIORITY);
    vxScheduleName(g_first, "first");
    vxScheduleName(g_second, "second");
}

TEST(Schedule, TakesInOppositeOrderDeadlockWhenSwitchedAndSayWhoHoldsWhat) {
    const std::string text = inControlledRun(switchAway, 0, [] {
        makeTwoSemaphores();
        spawn("first then second", takeFirstThenSecond);
        spawn("second then first", takeSecondThenFirst);
    });
    EXPECT_EQ(head(text), "A has first;B has second;deadlock") << text;
    EXPECT_NE(text.find("task A (first then second): waits for second, held by task B (second "
                        "then first)"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("task B (second then first): waits for first, held by task A (first "
                        "then second)"),
              std::string::npos)
        << text;
}

TEST(Schedule, TakesInOppositeOrderFinishWhenEachTaskGoesOnWhileItCan) {
    const std::string text = inControlledRun(nullptr, 0, [] {
        makeTwoSemaphores();
        spawn("first then second", takeFirstThenSecond);
        spawn("second then first", takeSecondThenFirst);
    });
    EXPECT_EQ(head(text), "A has first;A has both;B has second;B has both;done") << text;
}

void holdFirstAcrossAYield(void*) {
    semTake(g_first, WAIT_FOREVER);
    note("A took");
    vxScheduleYield();
    note("A gives");
    semGive(g_first);
}

void takeFirst(void*) {
    note(semTake(g_first, WAIT_FOREVER) == OK ? "B took" : "B refused");
    semGive(g_first);
}

TEST(Schedule, TakeOfAHeldSemaphoreWaitsInTheRunUntilTheGive) {
    // Switched to B while A holds the semaphore: B waits, A runs on, and B
    // takes it after A's give. A thread that blocked for real would hold the
    // run for good (and the child would be killed).
    const std::string text = inControlledRun(switchAway, 0, [] {
        g_first = semMCreate(SEM_Q_PRIORITY);
        spawn("A", holdFirstAcrossAYield);
        spawn("B", takeFirst);
    });
    EXPECT_EQ(head(text), "A took;A gives;B took;done") << text;
}

int g_other = -1;

void holdFirstAndJoinTheOther(void*) {
    semTake(g_first, WAIT_FOREVER);
    note("A took");
    vxScheduleJoin(g_other);
    note("A joined");
    semGive(g_first);
}

void takeFirstWithin(void* ticks) {
    const int timeout = static_cast<int>(reinterpret_cast<std::intptr_t>(ticks));
    note(semTake(g_first, timeout) == OK ? "B took" : "B refused");
}

struct TimedTake {
    const char* name;
    int ticks;
    const char* log;
};

void PrintTo(const TimedTake& row, std::ostream* os) {
    *os << row.name;
}

class ScheduleTimedTake : public ::testing::TestWithParam<TimedTake> {};

TEST_P(ScheduleTimedTake, IsRefusedWhenNoTaskCanGiveTheSemaphore) {
    // A holds the semaphore and waits for B to finish: B's take can only end
    // by its timeout (or at once for NO_WAIT), and then A goes on.
    static int ticks;
    ticks = GetParam().ticks;
    const std::string text = inControlledRun(nullptr, 0, [] {
        g_first = semMCreate(SEM_Q_PRIORITY);
        g_other = 1;
        spawn("A", holdFirstAndJoinTheOther);
        spawn("B", takeFirstWithin, reinterpret_cast<void*>(static_cast<std::intptr_t>(ticks)));
    });
    EXPECT_EQ(head(text), GetParam().log) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Timeouts, ScheduleTimedTake,
    ::testing::Values(TimedTake{"TenTicks", 10, "A took;B refused;A joined;done"},
                      TimedTake{"NoWait", NO_WAIT, "A took;B refused;A joined;done"},
                      TimedTake{"Forever", WAIT_FOREVER, "A took;deadlock"}),
    [](const ::testing::TestParamInfo<TimedTake>& info) { return info.param.name; });

void yieldForever(void*) {
    for (;;)
        vxScheduleYield();
}

TEST(Schedule, TaskThatNeverFinishesSpendsItsStepBudget) {
    const std::string text = inControlledRun(nullptr, 50, [] { spawn("spinner", yieldForever); });
    EXPECT_EQ(head(text), "budget") << text;
    EXPECT_NE(text.find("task A (spinner): did not finish within 50 steps"), std::string::npos)
        << text;
}

void childTask(void*) {
    note("C ran");
}

void spawnAndJoin(void*) {
    const int child = vxScheduleSpawn("child", childTask, nullptr);
    note(child == 1 ? "A spawned 1" : "A spawned " + std::to_string(child));
    note(vxScheduleJoin(child) == 0 ? "A joined" : "A could not join");
}

TEST(Schedule, TaskSpawnedDuringTheRunRunsAndIsJoined) {
    const std::string text = inControlledRun(nullptr, 0, [] { spawn("A", spawnAndJoin); });
    EXPECT_EQ(head(text), "A spawned 1;C ran;A joined;done") << text;
}

// --- The loader's locks as the run models them ---------------------------

bool g_keep = false;

void holdTheDynamicLinker(void*) {
    vxHostDynamicLinkerEnter();
    note("A in");
    vxScheduleYield();
    if (g_keep) {
        vxHostDynamicLinkerKeep();
        note("A keeps it");
    } else {
        vxHostDynamicLinkerLeave();
        note("A out");
    }
}

void enterTheDynamicLinker(void*) {
    vxHostDynamicLinkerEnter();
    note("B in");
    vxHostDynamicLinkerLeave();
}

struct LinkerLock {
    const char* name;
    bool keep;
    const char* log;
};

void PrintTo(const LinkerLock& row, std::ostream* os) {
    *os << row.name;
}

class ScheduleDynamicLinkerLock : public ::testing::TestWithParam<LinkerLock> {};

TEST_P(ScheduleDynamicLinkerLock, IsHeldByOneTaskAtATime) {
    static bool keep;
    keep = GetParam().keep;
    const std::string text = inControlledRun(switchAway, 0, [] {
        g_keep = keep;
        spawn("A", holdTheDynamicLinker);
        spawn("B", enterTheDynamicLinker);
    });
    EXPECT_EQ(head(text), GetParam().log) << text;
    if (GetParam().keep) {
        EXPECT_NE(text.find("task B (B): waits for the C library's loader lock, held by task A "
                            "(A), which has finished"),
                  std::string::npos)
            << text;
    }
}

INSTANTIATE_TEST_SUITE_P(GivenBackOrKept, ScheduleDynamicLinkerLock,
                         ::testing::Values(LinkerLock{"GivenBack", false, "A in;A out;B in;done"},
                                           // An exception through dlopen leaves it with its task.
                                           LinkerLock{"Kept", true, "A in;A keeps it;deadlock"}),
                         [](const ::testing::TestParamInfo<LinkerLock>& info) {
                             return info.param.name;
                         });

// --- Pins of the symbol table --------------------------------------------

const int kTable = 0;
bool g_lookupNeedsTheLinker = false;

/// A module's table whose lookup offers a turn while the lookup has it
/// pinned, and in the second case also calls into the dynamic linker.
STATUS slowLookup(const void*, const char* name, void** value, SYM_TYPE* type) {
    vxScheduleYield();
    if (g_lookupNeedsTheLinker) {
        vxHostDynamicLinkerEnter();
        vxHostDynamicLinkerLeave();
    }
    if (std::strcmp(name, "inTable") != 0)
        return ERROR;
    *value = const_cast<int*>(&kTable);
    *type = SYM_GLOBAL | SYM_DATA;
    return OK;
}

void lookUpInTable(void*) {
    char* value = nullptr;
    note(symFindByName(sysSymTbl, const_cast<char*>("inTable"), &value, nullptr) == OK
             ? "A found it"
             : "A did not find it");
}

void removeTable(void*) {
    if (g_lookupNeedsTheLinker)
        vxHostDynamicLinkerEnter();
    note(vxSymTblRemoveModule(const_cast<int*>(&kTable)) == OK ? "B removed it"
                                                               : "B could not remove it");
    if (g_lookupNeedsTheLinker)
        vxHostDynamicLinkerLeave();
}

TEST(Schedule, RemovalWaitsInTheRunForTheLookupThatHasTheModulePinned) {
    const std::string text = inControlledRun(switchAway, 0, [] {
        vxSymTblAddTable(&kTable, slowLookup, 7);
        spawn("lookup", lookUpInTable);
        spawn("removal", removeTable);
    });
    EXPECT_EQ(head(text), "A found it;B removed it;done") << text;
}

TEST(Schedule, RemovalHoldingTheLinkerLockDeadlocksWithALookupThatNeedsIt) {
    // The shape of the hang between a constructor freeing a module and a
    // lookup of another task, on a table of the test's own.
    const std::string text = inControlledRun(switchAway, 0, [] {
        g_lookupNeedsTheLinker = true;
        vxScheduleNameModule(7, "the table");
        vxSymTblAddTable(&kTable, slowLookup, 7);
        spawn("lookup", lookUpInTable);
        spawn("removal", removeTable);
    });
    EXPECT_EQ(head(text), "deadlock") << text;
    EXPECT_NE(text.find("task A (lookup): waits for the C library's loader lock, held by task B "
                        "(removal)"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("task B (removal): waits for the lookups that have the table pinned, to "
                        "remove it: pinned by task A (lookup)"),
              std::string::npos)
        << text;
}

// --- Probes ----------------------------------------------------------------

TEST(Schedule, ProbeNamesTheNextTakesSemaphoreAndRefusesOnlyThatTake) {
    const std::string text = inControlledRun(nullptr, 0, [] {
        SEM_ID sem = semMCreate(SEM_Q_PRIORITY);
        vxScheduleProbeNextTake("the probed one");
        note(semTake(sem, WAIT_FOREVER) == ERROR ? "refused" : "taken");
        note(semTake(sem, WAIT_FOREVER) == OK ? "taken" : "refused");
        semGive(sem);
        const char* name = vxScheduleObjectName(sem);
        note(name != nullptr ? name : "unnamed");
    });
    EXPECT_EQ(head(text), "refused;taken;the probed one;done") << text;
}

} // namespace
