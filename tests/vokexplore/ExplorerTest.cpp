//===- ExplorerTest.cpp - The schedule explorer against a model of itself ===//
//
// The explorer's schedules for tasks that never wait are checked against a
// plain enumeration of the same choices: every sequence of choices with at
// most the bound of preemptions, each once. Its findings are checked on
// sessions built to deadlock, fail a check, crash and hang.
//===----------------------------------------------------------------------===//

#include "Explorer.h"

#include <semLib.h>
#include <vxHostSchedule.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using vokexplore::Finding;
using vokexplore::FindingKind;
using vokexplore::Options;
using vokexplore::Report;
using vokexplore::Session;
using vokexplore::TaskSpec;

// --- Schedule strings --------------------------------------------------------

struct Coded {
    std::vector<int> tasks;
    const char* text;
};

TEST(ScheduleString, CodesRunsOfOneTaskByTheirLength) {
    const Coded table[] = {{{}, ""},
                           {{0}, "A"},
                           {{0, 0, 0}, "A3"},
                           {{0, 1, 1, 0}, "AB2A"},
                           {std::vector<int>(12, 2), "C12"},
                           {{7, 0}, "HA"}};
    for (const Coded& row : table) {
        EXPECT_EQ(vokexplore::formatSchedule(row.tasks), row.text);
        std::vector<int> back;
        ASSERT_TRUE(vokexplore::parseSchedule(row.text, back)) << row.text;
        EXPECT_EQ(back, row.tasks) << row.text;
    }
}

TEST(ScheduleString, RefusesWhatNoScheduleIs) {
    for (const char* text : {"a", "A0", "A01", "I", "3A", "A-1", "A 2", "A99999999"}) {
        std::vector<int> tasks;
        EXPECT_FALSE(vokexplore::parseSchedule(text, tasks)) << text;
    }
}

// --- The schedules of tasks that never wait, against a model ----------------

/// Each task takes its own semaphore as often as its count says: a point
/// each time, and no task ever waits for another.
class IndependentTakes : public Session {
public:
    explicit IndependentTakes(std::vector<int> takes) : m_Takes(std::move(takes)) {}
    std::vector<TaskSpec> tasks() override {
        std::vector<TaskSpec> specs;
        for (int count : m_Takes)
            specs.push_back(TaskSpec{std::to_string(count) + " takes", [count] {
                                         SEM_ID own = semMCreate(SEM_Q_PRIORITY);
                                         for (int i = 0; i < count; ++i)
                                             semTake(own, WAIT_FOREVER);
                                     }});
        return specs;
    }

private:
    std::vector<int> m_Takes;
};

/// A task of the model: its points not passed yet, and where it is.
struct ModelTask {
    int takes;
    enum { NotStarted, AtPoint, Done } where;
    int pointsAfter; ///< while AtPoint: points still ahead of it
};

/// Every sequence of choices the explorer may make for such tasks, with at
/// most bound preemptions (negative: any number), by plain enumeration. A
/// choice is made wherever more than one task can go on. At a point,
/// choosing another task than the one there preempts it; at the start and
/// after a task's end the choice is free. A chosen task runs to its next
/// point, or to its end: a task with n takes meets n points.
void enumerate(std::vector<ModelTask>& tasks, int current, bool atPoint, int preemptions, int bound,
               std::vector<int>& chosen, std::set<std::string>& out) {
    std::vector<int> canRun;
    for (std::size_t t = 0; t < tasks.size(); ++t)
        if (tasks[t].where != ModelTask::Done)
            canRun.push_back(static_cast<int>(t));
    if (canRun.empty()) {
        out.insert(vokexplore::formatSchedule(chosen));
        return;
    }
    for (int t : canRun) {
        const int cost = atPoint && t != current ? 1 : 0;
        if (bound >= 0 && preemptions + cost > bound)
            continue;
        const ModelTask before = tasks[t];
        ModelTask& task = tasks[t];
        if (task.where == ModelTask::NotStarted) {
            task.where = task.takes > 0 ? ModelTask::AtPoint : ModelTask::Done;
            task.pointsAfter = task.takes - 1;
        } else if (task.pointsAfter > 0) {
            --task.pointsAfter;
        } else {
            task.where = ModelTask::Done;
        }
        if (canRun.size() > 1)
            chosen.push_back(t);
        enumerate(tasks, t, task.where == ModelTask::AtPoint, preemptions + cost, bound, chosen,
                  out);
        if (canRun.size() > 1)
            chosen.pop_back();
        tasks[t] = before;
    }
}

std::set<std::string> modelSchedules(const std::vector<int>& takes, int bound) {
    std::vector<ModelTask> tasks;
    for (int count : takes)
        tasks.push_back(ModelTask{count, ModelTask::NotStarted, 0});
    std::vector<int> chosen;
    std::set<std::string> out;
    enumerate(tasks, -1, false, 0, bound, chosen, out);
    return out;
}

struct Space {
    std::vector<int> takes;
    int bound;
};

void PrintTo(const Space& space, std::ostream* os) {
    for (int count : space.takes)
        *os << count << " ";
    *os << "takes, bound " << space.bound;
}

class ExplorerSpace : public ::testing::TestWithParam<Space> {};

TEST_P(ExplorerSpace, RunsEachScheduleOfTheModelOnceAndNoOther) {
    const Space space = GetParam();
    Options options;
    options.preemptionBound = space.bound;
    std::vector<std::string> seen;
    options.onSchedule = [&seen](const std::string& schedule) { seen.push_back(schedule); };
    const Report report = vokexplore::explore(
        [&space] { return std::unique_ptr<Session>(new IndependentTakes(space.takes)); }, options);

    const std::set<std::string> model = modelSchedules(space.takes, space.bound);
    const std::set<std::string> distinct(seen.begin(), seen.end());
    EXPECT_EQ(distinct.size(), seen.size()) << "a schedule ran twice";
    EXPECT_EQ(distinct, model);
    EXPECT_EQ(report.schedules, static_cast<long>(seen.size()));
    EXPECT_TRUE(report.findings.empty());
    // Exhausted when the bound cut nothing: then the unbounded space is the same.
    EXPECT_EQ(report.exhausted, modelSchedules(space.takes, -1) == model);
}

INSTANTIATE_TEST_SUITE_P(Bounds, ExplorerSpace,
                         ::testing::Values(Space{{2, 3}, 0}, Space{{2, 3}, 1}, Space{{2, 3}, 2},
                                           Space{{2, 3}, -1}, Space{{1, 1, 2}, 1},
                                           Space{{1, 1, 2}, 2}, Space{{0, 2}, -1}, Space{{3}, 2}),
                         [](const ::testing::TestParamInfo<Space>& info) {
                             std::string name;
                             for (int count : info.param.takes)
                                 name += std::to_string(count) + "_";
                             return name + (info.param.bound < 0
                                                ? std::string("Exhaustive")
                                                : "Bound" + std::to_string(info.param.bound));
                         });

// --- Findings ----------------------------------------------------------------

/// Two tasks that take two semaphores in opposite orders.
class OppositeOrders : public Session {
public:
    void prepare() override {
        m_First = semMCreate(SEM_Q_PRIORITY);
        m_Second = semMCreate(SEM_Q_PRIORITY);
        vxScheduleName(m_First, "first");
        vxScheduleName(m_Second, "second");
    }
    std::vector<TaskSpec> tasks() override {
        return {TaskSpec{"first then second", [this] { both(m_First, m_Second); }},
                TaskSpec{"second then first", [this] { both(m_Second, m_First); }}};
    }

private:
    static void both(SEM_ID a, SEM_ID b) {
        semTake(a, WAIT_FOREVER);
        semTake(b, WAIT_FOREVER);
        semGive(b);
        semGive(a);
    }
    SEM_ID m_First = nullptr;
    SEM_ID m_Second = nullptr;
};

TEST(ExplorerFindings, DeadlockWithEachTasksWaitAndASchedulethatReplaysIt) {
    Options options;
    const auto session = [] { return std::unique_ptr<Session>(new OppositeOrders); };
    const Report report = vokexplore::explore(session, options);
    ASSERT_EQ(report.findings.size(), 1u) << "the first finding ends the run";
    const Finding& found = report.findings.front();
    EXPECT_EQ(found.kind, FindingKind::Deadlock);
    EXPECT_NE(found.text.find("task A (first then second): waits for second, held by task B"),
              std::string::npos)
        << found.text;
    EXPECT_NE(found.text.find("task B (second then first): waits for first, held by task A"),
              std::string::npos)
        << found.text;

    const std::optional<Finding> again =
        vokexplore::replay(session, found.schedule, options, false);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->kind, FindingKind::Deadlock);
    EXPECT_EQ(again->text, found.text);
    EXPECT_EQ(again->schedule, found.schedule);

    // Without preemptions each task takes both before the other starts.
    options.preemptionBound = 0;
    EXPECT_TRUE(vokexplore::explore(session, options).findings.empty());
}

TEST(ExplorerFindings, AllFindingsGoesOnToEveryDeadlockingSchedule) {
    Options options;
    options.allFindings = true;
    const Report report =
        vokexplore::explore([] { return std::unique_ptr<Session>(new OppositeOrders); }, options);
    EXPECT_GT(report.findings.size(), 1u);
    std::set<std::string> schedules;
    for (const Finding& finding : report.findings) {
        EXPECT_EQ(finding.kind, FindingKind::Deadlock);
        schedules.insert(finding.schedule);
    }
    EXPECT_EQ(schedules.size(), report.findings.size());
}

/// One task of a kind that ends the schedule in a way of its own, in the
/// schedules where the second task ran first; the other task only takes.
class Misbehaving : public Session {
public:
    explicit Misbehaving(FindingKind kind) : m_Kind(kind) {}
    void prepare() override { m_Sem = semMCreate(SEM_Q_PRIORITY); }
    std::vector<TaskSpec> tasks() override {
        return {TaskSpec{"misbehaving",
                         [this] {
                             semTake(m_Sem, WAIT_FOREVER);
                             const bool otherFirst = m_OtherRan;
                             semGive(m_Sem);
                             if (!otherFirst)
                                 return;
                             switch (m_Kind) {
                             case FindingKind::Assertion:
                                 vokexplore::expect(false, "the other task ran first");
                                 break;
                             case FindingKind::Crash:
                                 std::raise(SIGSEGV);
                                 break;
                             case FindingKind::Hang:
                                 std::this_thread::sleep_for(std::chrono::seconds(30));
                                 break;
                             case FindingKind::Budget:
                                 for (;;)
                                     vxScheduleYield();
                             default:
                                 break;
                             }
                         }},
                TaskSpec{"other", [this] {
                             semTake(m_Sem, WAIT_FOREVER);
                             m_OtherRan = true;
                             semGive(m_Sem);
                         }}};
    }

private:
    FindingKind m_Kind;
    SEM_ID m_Sem = nullptr;
    bool m_OtherRan = false;
};

struct Misbehaviour {
    FindingKind kind;
    const char* text;
};

void PrintTo(const Misbehaviour& row, std::ostream* os) {
    *os << vokexplore::kindName(row.kind);
}

class ExplorerFindingKinds : public ::testing::TestWithParam<Misbehaviour> {};

TEST_P(ExplorerFindingKinds, AreReportedWithTheirScheduleAndReplayed) {
    Options options;
    options.timeoutSeconds = 2;
    options.stepBudget = 100;
    const FindingKind kind = GetParam().kind;
    const auto session = [kind] { return std::unique_ptr<Session>(new Misbehaving(kind)); };
    const Report report = vokexplore::explore(session, options);
    ASSERT_EQ(report.findings.size(), 1u);
    const Finding& found = report.findings.front();
    EXPECT_EQ(found.kind, kind);
    EXPECT_NE(found.text.find(GetParam().text), std::string::npos) << found.text;
    EXPECT_GT(report.schedules, 1) << "the first schedule runs the first task first and passes";
    const std::optional<Finding> again =
        vokexplore::replay(session, found.schedule, options, false);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->kind, kind);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ExplorerFindingKinds,
    ::testing::Values(Misbehaviour{FindingKind::Assertion, "the other task ran first"},
                      // By SIGSEGV; a sanitizer that reports it ends the process by
                      // SIGABRT (AddressSanitizer) or with a status of its own
                      // (ThreadSanitizer's 66).
                      Misbehaviour{FindingKind::Crash, "  ended "},
                      Misbehaviour{FindingKind::Hang, "did not end within 2 s"},
                      Misbehaviour{FindingKind::Budget, "did not finish within 100 steps"}),
    [](const ::testing::TestParamInfo<Misbehaviour>& info) {
        switch (info.param.kind) {
        case FindingKind::Assertion:
            return std::string("FailedCheck");
        case FindingKind::Crash:
            return std::string("Crash");
        case FindingKind::Hang:
            return std::string("Hang");
        case FindingKind::Budget:
            return std::string("Budget");
        default:
            return std::string("Other");
        }
    });

TEST(ExplorerFindings, ReplayOfAPassingScheduleFindsNothing) {
    Options options;
    const auto session = [] { return std::unique_ptr<Session>(new OppositeOrders); };
    EXPECT_FALSE(vokexplore::replay(session, "", options, false).has_value());
}

} // namespace
