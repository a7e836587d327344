//===- Explore.cpp - vokctl's scripts as tasks under every schedule -------===//

#include "Explore.h"

#include "Explorer.h"
#include "StubBinding.h"

#include <vxHostSchedule.h>

#include <iostream>
#include <memory>
#include <sstream>

namespace vokctl {

namespace {

/// One schedule's run: the stub is loaded before the tasks exist; each task
/// makes its script's calls. Their answers are the session's own; only what
/// the explorer finds counts.
class ScriptSession : public vokexplore::Session {
public:
    // tasks is held by reference and must outlive the session, while the path is copied.
    ScriptSession(const std::vector<ScriptTask>& tasks, const std::string& stubPath, bool show)
        : m_Tasks(tasks), m_StubPath(stubPath), m_Show(show) {}

    // The result is kept in m_Loaded, which nameLocks and tasks consult before they touch the
    // stub's entries.
    void prepare() override {
        std::string problem;
        m_Loaded = m_Stub.load(m_StubPath, problem);
        vokexplore::expect(m_Loaded, "the stub did not load: " + problem);
    }

    void nameLocks() override {
        if (!m_Loaded)
            return;
        // Each probe names the first semaphore the call takes and refuses
        // it, so that the call does nothing else.
        vxScheduleProbeNextTake("m_Guard");
        // The probe set just before applies to the next take, so each probe and its call must stay
        // together and in this order.
        m_Stub.entries().finalize();
        vxScheduleProbeNextTake("the load lock");
        m_Stub.entries().createConfiguration(0);
    }

    std::vector<vokexplore::TaskSpec> tasks() override {
        std::vector<vokexplore::TaskSpec> specs;
        // With no stub loaded there is nothing to call, so the session offers no tasks.
        if (!m_Loaded)
            return specs;
        // The lambda refers to the element in m_Tasks, not to a copy, so the calls are shared by
        // all sessions and must not change between runs.
        for (const ScriptTask& task : m_Tasks)
            specs.push_back(vokexplore::TaskSpec{task.name, [this, &task] {
                                                     // Reports still have to be written somewhere, so
                                                     // outside a replay they go to a stream that is
                                                     // dropped when the task ends. The result of runCall
                                                     // is ignored: a failed status is an ordinary answer
                                                     // here.
                                                     std::ostringstream unseen;
                                                     for (const Call& call : task.calls)
                                                         runCall(call, m_Stub.entries(),
                                                                 m_Show ? std::cout : unseen);
                                                 }});
        return specs;
    }

private:
    const std::vector<ScriptTask>& m_Tasks;
    std::string m_StubPath;
    bool m_Show;
    StubBinding m_Stub;
    bool m_Loaded = false;
};

// finding.text is followed directly by the schedule label, so it has to bring its own line end.
void printFinding(const vokexplore::Finding& finding) {
    std::cout << vokexplore::kindName(finding.kind) << ":\n"
              << finding.text << "schedule: " << finding.schedule << "\n"
              << "(the same command with --replay " << finding.schedule
              << " runs it again, showing the calls)\n";
}

} // namespace

// A non-empty replay runs that one schedule; otherwise schedules are explored up to bound
// preemptions. Both ways return true when there was no finding.
bool exploreScripts(const std::vector<ScriptTask>& tasks, const std::string& stubPath, int bound,
                    const std::string& replay) {
    vokexplore::Options options;
    options.preemptionBound = bound;
    options.showOutput = !replay.empty();
    const bool show = !replay.empty();
    // The factory makes a new session on each call, so no loaded state passes from one session to
    // the next. Its captured references are good only while this function runs.
    const vokexplore::SessionFactory session = [&tasks, &stubPath, show] {
        return std::unique_ptr<vokexplore::Session>(new ScriptSession(tasks, stubPath, show));
    };
    std::cout.flush();
    if (!replay.empty()) {
        const std::optional<vokexplore::Finding> finding =
            vokexplore::replay(session, replay, options, false);
        if (!finding) {
            std::cout << "schedule " << replay << ": no finding\n";
            return true;
        }
        printFinding(*finding);
        return false;
    }
    const vokexplore::Report report = vokexplore::explore(session, options);
    // A bounded run of two scripts might read "explored 12 schedules of 2 scripts, to 1
    // preemption: no finding". When the search was exhausted, the bound is left out because it cut
    // nothing off.
    std::cout << "explored " << report.schedules << " schedules of " << tasks.size() << " scripts, "
              << (report.exhausted ? std::string("every one there is")
                                   : "to " + std::to_string(bound) +
                                         (bound == 1 ? " preemption" : " preemptions"))
              << ": " << (report.findings.empty() ? "no finding" : "found") << "\n";
    for (const vokexplore::Finding& finding : report.findings)
        printFinding(finding);
    return report.findings.empty();
}

} // namespace vokctl
