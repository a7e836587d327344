//===- Explore.h - vokctl's scripts as tasks under every schedule --------===//
//
// With --explore, each script is a task of its own, run under the kernel
// emulation's controlled mode through the schedule explorer: every schedule
// of the tasks to the preemption bound, each in a fresh process that loads
// the stub first. What is found (a deadlock with each task's wait, a task
// that never finishes, a crash, a wait the explorer cannot see) is printed
// with the schedule that replays it.
//===----------------------------------------------------------------------===//
#ifndef VOKCTL_EXPLORE_H
#define VOKCTL_EXPLORE_H

#include "Commands.h"

#include <string>
#include <vector>

namespace vokctl {

/// One task: the calls of one script, named by the script.
struct ScriptTask {
    std::string name;
    std::vector<Call> calls;
};

/// Explores the scripts to bound preemptions with the stub at stubPath; or,
/// when replay is not empty, runs that one schedule with the calls' reports
/// on standard output. Prints what it ran and found; true when no schedule
/// found anything.
bool exploreScripts(const std::vector<ScriptTask>& tasks, const std::string& stubPath, int bound,
                    const std::string& replay);

} // namespace vokctl

#endif // VOKCTL_EXPLORE_H
