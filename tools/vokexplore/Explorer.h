//===- Explorer.h - Every schedule of a session's tasks, to a bound -*- C++ -*-===//
//
// The explorer runs a session (a few tasks that call the stub or the
// loader, and what must hold when they are done) under the kernel
// emulation's controlled mode, once per schedule, each schedule in a fresh
// process forked before any task exists. It goes depth-first over the
// choices at the scheduling points, with a bound on preemptions (a switch
// away from a task that could have gone on) or exhaustively, and runs no
// schedule twice. A schedule is written as the tasks chosen at the points
// that had a choice, run-length coded: "A7B2A" is A at seven such points,
// then B at two, then A; the default after the last choice is the task
// that was running while it can go on.
//===----------------------------------------------------------------------===//
#ifndef VOKEXPLORE_EXPLORER_H
#define VOKEXPLORE_EXPLORER_H

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vokexplore {

/// One task of a session: a name for the reports and what it runs.
struct TaskSpec {
    std::string name;
    std::function<void()> body;
};

/// What one schedule runs. Made afresh in each schedule's process.
class Session {
public:
    virtual ~Session() = default;
    /// Runs first, before the controlled run begins and any task exists.
    virtual void prepare() {}
    /// The tasks, lettered A, B, ... in this order.
    virtual std::vector<TaskSpec> tasks() = 0;
    /// Names the locks that the descriptions of waits mention
    /// (vxScheduleProbeNextTake); once before the run and once after one
    /// that did not finish.
    virtual void nameLocks() {}
    /// After every task has finished: empty when all that must hold does,
    /// else what does not.
    virtual std::string check() { return std::string(); }
};

using SessionFactory = std::function<std::unique_ptr<Session>()>;

/// In a task or in check(): records that what does not hold, failing the
/// schedule; the task goes on.
void expect(bool holds, const std::string& what);

struct Options {
    /// Preemptions per schedule; negative for no bound (exhaustive).
    int preemptionBound = 2;
    /// Points a task may pass before it counts as not finishing.
    long stepBudget = 20000;
    /// Wall-clock seconds a schedule may take: one that blocks where the
    /// explorer cannot see (a lock it does not model) ends after this.
    int timeoutSeconds = 30;
    /// Schedules to run at most; 0 for no limit.
    long maxSchedules = 0;
    /// Go on after a finding instead of stopping at the first.
    bool allFindings = false;
    /// Show the schedules' own output (the stub's, the tasks'); it is
    /// discarded otherwise.
    bool showOutput = false;
    /// Told of each schedule run, by its schedule string, as it ends.
    std::function<void(const std::string& schedule)> onSchedule;
};

enum class FindingKind {
    Deadlock,       ///< no task can go on and some have not finished
    Budget,         ///< a task passed more points than the step budget
    Assertion,      ///< what the session says must hold does not
    Crash,          ///< the schedule's process ended by a signal
    Hang,           ///< the schedule did not end within the time limit
    Nondeterminism, ///< a replayed prefix offered other choices than before
};

const char* kindName(FindingKind kind);

struct Finding {
    FindingKind kind;
    std::string schedule; ///< replays the finding exactly
    std::string text;     ///< each task's wait, the failed checks, the signal
};

struct Report {
    long schedules = 0;
    bool exhausted = false; ///< every schedule was run: the bound cut none
    bool capped = false;    ///< stopped at maxSchedules
    long choicePoints = 0;  ///< the most points with a choice in one schedule
    std::vector<Finding> findings;
};

/// Explores every schedule of the session to the bound.
Report explore(const SessionFactory& session, const Options& options);

/// Runs the one schedule given (the choices after it as by default): its
/// finding, or none when it passed. With trace, every point of every task
/// goes to standard error.
std::optional<Finding> replay(const SessionFactory& session, const std::string& schedule,
                              const Options& options, bool trace);

/// Run-length coding of task choices, and back; false on a malformed text.
std::string formatSchedule(const std::vector<int>& tasks);
bool parseSchedule(const std::string& text, std::vector<int>& tasks);

} // namespace vokexplore

#endif // VOKEXPLORE_EXPLORER_H
