//===- Explorer.cpp - Every schedule of a session's tasks, to a bound -----===//
//
// The explorer's process keeps the depth-first stack: one node per point
// with a choice that the schedules so far passed, with the tasks not tried
// there yet. Each schedule runs in a child process forked from it, which
// follows the choices of the stack's prefix and then the default, and
// writes every choice it meets, with the tasks that could go on, into
// memory shared with the explorer. So the explorer learns the next
// points' alternatives from the child, whatever way the child ended.
//===----------------------------------------------------------------------===//

#include "Explorer.h"

#include <vxHostSchedule.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vokexplore {

namespace {

constexpr int kMaxChoices = 1 << 16;
constexpr std::size_t kTextBytes = 16384;

/// One point with a choice, as a schedule met it.
struct Choice {
    std::uint8_t chosen;
    std::int8_t current;
    std::uint8_t currentCanRun;
    std::uint8_t point;
    std::uint16_t canRun;
};

enum Ended : int { kNotYet, kDone, kDeadlock, kBudget, kFailed };

/// What a schedule's process and the explorer share.
struct Shared {
    int prefixLength;
    std::uint8_t prefix[kMaxChoices];
    int count;
    int overflow;
    int mismatchAt; ///< 1 + the first choice of the prefix that could not be followed
    Choice choices[kMaxChoices];
    int ended;
    char text[kTextBytes];
};

Shared* sharedMemory() {
    static Shared* shared = [] {
        void* memory = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE,
                            MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) {
            std::perror("vokexplore: mmap");
            std::exit(2);
        }
        return static_cast<Shared*>(memory);
    }();
    return shared;
}

// --- In a schedule's process ------------------------------------------------

std::vector<std::string> g_failures;
bool g_trace = false;

int defaultChoice(const VxScheduleChoice& choice) {
    if (choice.currentCanRun != 0)
        return choice.current;
    for (int i = 0; i < VX_SCHEDULE_MAX_TASKS; ++i)
        if ((choice.canRun & (1u << i)) != 0)
            return i;
    return -1;
}

int choose(void* context, const VxScheduleChoice* choice) {
    Shared* shared = static_cast<Shared*>(context);
    const int index = shared->count;
    int chosen = defaultChoice(*choice);
    if (index < shared->prefixLength) {
        const int wanted = shared->prefix[index];
        if ((choice->canRun & (1u << wanted)) != 0)
            chosen = wanted;
        else if (shared->mismatchAt == 0)
            shared->mismatchAt = index + 1;
    }
    if (index == kMaxChoices) {
        shared->overflow = 1;
        return chosen;
    }
    shared->choices[index] = Choice{
        static_cast<std::uint8_t>(chosen), static_cast<std::int8_t>(choice->current),
        static_cast<std::uint8_t>(choice->currentCanRun), static_cast<std::uint8_t>(choice->point),
        static_cast<std::uint16_t>(choice->canRun)};
    shared->count = index + 1;
    return chosen;
}

void observe(void*, int task, VxPoint point, const void* object) {
    const char* what = "";
    if (point == VX_POINT_SYM_LOOKUP || point == VX_POINT_LOAD)
        what = object != nullptr ? static_cast<const char*>(object) : "";
    else if (const char* name = vxScheduleObjectName(object))
        what = name;
    std::fprintf(stderr, "  %c %s %s\n", 'A' + task, vxSchedulePointName(point), what);
}

void runTask(void* argument) {
    const TaskSpec& spec = *static_cast<const TaskSpec*>(argument);
    try {
        spec.body();
    } catch (const std::exception& e) {
        expect(false, spec.name + " raised " + e.what());
    } catch (...) {
        expect(false, spec.name + " raised something other than a std::exception");
    }
}

void putText(Shared* shared, const std::string& text) {
    std::snprintf(shared->text, sizeof shared->text, "%s", text.c_str());
}

std::string failuresText() {
    std::string text;
    for (const std::string& failure : g_failures)
        text += "  " + failure + "\n";
    return text;
}

[[noreturn]] void runChild(const SessionFactory& factory, const Options& options, bool trace) {
    Shared* shared = sharedMemory();
    if (!options.showOutput && !trace) {
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, 1);
            dup2(null, 2);
        }
    }
    // A wait the explorer cannot see would hold the run for good.
    alarm(static_cast<unsigned>(options.timeoutSeconds > 0 ? options.timeoutSeconds : 1));
    // One task runs at a time: on one processor, handing the turn over
    // wakes a thread where it is, and changes of the address space need no
    // other processor's attention.
    const int processor = sched_getcpu();
    if (processor >= 0) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(processor, &one);
        sched_setaffinity(0, sizeof one, &one);
    }
    g_trace = trace;
    // Controlled mode first, so that what prepare() makes is named in the
    // descriptions; this thread is no task of the run and passes freely.
    vxScheduleBegin(&choose, trace ? &observe : nullptr, shared, options.stepBudget);
    std::unique_ptr<Session> session = factory();
    session->prepare();
    std::vector<TaskSpec> specs = session->tasks();
    for (TaskSpec& spec : specs)
        if (vxScheduleSpawn(spec.name.c_str(), &runTask, &spec) < 0)
            expect(false, "task " + spec.name + " could not be made");
    session->nameLocks();
    const VxScheduleEnd end = vxScheduleRun();
    if (end == VX_SCHEDULE_DONE) {
        std::string failed = session->check();
        if (!failed.empty())
            g_failures.push_back(failed);
        shared->ended = g_failures.empty() ? kDone : kFailed;
        putText(shared, failuresText());
    } else {
        session->nameLocks();
        char waits[kTextBytes];
        vxScheduleDescribe(waits, sizeof waits);
        putText(shared, std::string(waits) + failuresText());
        shared->ended = end == VX_SCHEDULE_DEADLOCK ? kDeadlock : kBudget;
    }
    std::fflush(nullptr);
    // The parked tasks hold what they hold: no exit handler may wait for it.
    _exit(0);
}

// --- In the explorer's process ----------------------------------------------

struct Outcome {
    std::vector<Choice> choices;
    std::optional<Finding> finding;
};

std::vector<int> chosenTasks(const std::vector<Choice>& choices) {
    std::vector<int> tasks;
    tasks.reserve(choices.size());
    for (const Choice& choice : choices)
        tasks.push_back(choice.chosen);
    return tasks;
}

Outcome runSchedule(const SessionFactory& factory, const Options& options,
                    const std::vector<int>& prefix, bool trace) {
    Shared* shared = sharedMemory();
    shared->prefixLength =
        static_cast<int>(prefix.size() < kMaxChoices ? prefix.size() : kMaxChoices);
    for (int i = 0; i < shared->prefixLength; ++i)
        shared->prefix[i] = static_cast<std::uint8_t>(prefix[i]);
    shared->count = 0;
    shared->overflow = 0;
    shared->mismatchAt = 0;
    shared->ended = kNotYet;
    shared->text[0] = '\0';
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        std::perror("vokexplore: fork");
        std::exit(2);
    }
    if (child == 0)
        runChild(factory, options, trace);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }

    Outcome outcome;
    outcome.choices.assign(shared->choices, shared->choices + shared->count);
    const std::string schedule = formatSchedule(chosenTasks(outcome.choices));
    auto found = [&](FindingKind kind, const std::string& text) {
        outcome.finding = Finding{kind, schedule, text};
    };
    if (shared->mismatchAt != 0) {
        found(FindingKind::Nondeterminism,
              "  choice " + std::to_string(shared->mismatchAt) +
                  " of the schedule offered other tasks than when it was first run\n");
    } else if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        if (signal == SIGALRM)
            found(FindingKind::Hang, "  the schedule did not end within " +
                                         std::to_string(options.timeoutSeconds) +
                                         " s: a task waits where the explorer does not see it\n");
        else
            found(FindingKind::Crash, std::string("  ended by signal ") + std::to_string(signal) +
                                          " (" + strsignal(signal) + ")\n" + shared->text);
    } else if (shared->overflow != 0) {
        found(FindingKind::Budget,
              "  more than " + std::to_string(kMaxChoices) + " points with a choice\n");
    } else {
        switch (shared->ended) {
        case kDone:
            break;
        case kDeadlock:
            found(FindingKind::Deadlock, shared->text);
            break;
        case kBudget:
            found(FindingKind::Budget, shared->text);
            break;
        case kFailed:
            found(FindingKind::Assertion, shared->text);
            break;
        default:
            found(FindingKind::Crash,
                  "  ended with status " +
                      std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) +
                      " before the run was over\n");
        }
    }
    return outcome;
}

/// A point of the stack: what the schedules met there, the task chosen now,
/// the tasks still to try and the preemptions of the choices before it.
struct Node {
    Choice met;
    std::vector<int> untried;
    int preemptionsBefore;
};

/// 1 when choosing task at choice preempts a task that could go on; a
/// switch at a yield is the task's own offer and costs nothing.
int cost(const Choice& choice, int task) {
    return choice.currentCanRun != 0 && task != choice.current && choice.point != VX_POINT_YIELD
               ? 1
               : 0;
}

} // namespace

void expect(bool holds, const std::string& what) {
    if (!holds)
        g_failures.push_back(what);
}

const char* kindName(FindingKind kind) {
    switch (kind) {
    case FindingKind::Deadlock:
        return "deadlock";
    case FindingKind::Budget:
        return "step budget spent";
    case FindingKind::Assertion:
        return "failed check";
    case FindingKind::Crash:
        return "crash";
    case FindingKind::Hang:
        return "hang outside the model";
    case FindingKind::Nondeterminism:
        return "nondeterminism";
    }
    return "finding";
}

Report explore(const SessionFactory& session, const Options& options) {
    Report report;
    std::vector<Node> stack;
    std::vector<int> prefix;
    bool cut = false;
    for (;;) {
        if (options.maxSchedules > 0 && report.schedules == options.maxSchedules) {
            report.capped = true;
            break;
        }
        Outcome outcome = runSchedule(session, options, prefix, false);
        ++report.schedules;
        if (options.onSchedule)
            options.onSchedule(formatSchedule(chosenTasks(outcome.choices)));
        const long points = static_cast<long>(outcome.choices.size());
        if (points > report.choicePoints)
            report.choicePoints = points;
        // The prefix must offer what it offered before: the session is then
        // deterministic given the choices, and the tree is what it seems.
        for (std::size_t i = 0; i < prefix.size() && !outcome.finding; ++i)
            if (i >= outcome.choices.size() || outcome.choices[i].canRun != stack[i].met.canRun ||
                outcome.choices[i].current != stack[i].met.current)
                outcome.finding = Finding{
                    FindingKind::Nondeterminism, formatSchedule(chosenTasks(outcome.choices)),
                    "  choice " + std::to_string(i + 1) + " offered other tasks than before\n"};
        if (!outcome.finding || outcome.finding->kind != FindingKind::Nondeterminism) {
            for (std::size_t i = prefix.size(); i < outcome.choices.size(); ++i) {
                const int before = i == 0 ? 0
                                          : stack[i - 1].preemptionsBefore +
                                                cost(stack[i - 1].met, stack[i - 1].met.chosen);
                Node node{outcome.choices[i], {}, before};
                for (int task = 0; task < VX_SCHEDULE_MAX_TASKS; ++task) {
                    if ((node.met.canRun & (1u << task)) == 0 || task == node.met.chosen)
                        continue;
                    if (options.preemptionBound < 0 ||
                        before + cost(node.met, task) <= options.preemptionBound)
                        node.untried.push_back(task);
                    else
                        cut = true;
                }
                stack.push_back(node);
            }
        }
        if (outcome.finding) {
            const bool stop = outcome.finding->kind == FindingKind::Nondeterminism;
            report.findings.push_back(*outcome.finding);
            if (!options.allFindings || stop)
                return report;
        }
        while (!stack.empty() && stack.back().untried.empty())
            stack.pop_back();
        if (stack.empty()) {
            report.exhausted = !cut;
            break;
        }
        Node& next = stack.back();
        next.met.chosen = static_cast<std::uint8_t>(next.untried.front());
        next.untried.erase(next.untried.begin());
        prefix.clear();
        for (const Node& node : stack)
            prefix.push_back(node.met.chosen);
    }
    return report;
}

std::optional<Finding> replay(const SessionFactory& session, const std::string& schedule,
                              const Options& options, bool trace) {
    std::vector<int> prefix;
    if (!parseSchedule(schedule, prefix))
        return Finding{FindingKind::Nondeterminism, schedule, "  not a schedule\n"};
    Outcome outcome = runSchedule(session, options, prefix, trace);
    if (!outcome.finding && outcome.choices.size() < prefix.size())
        return Finding{FindingKind::Nondeterminism, formatSchedule(chosenTasks(outcome.choices)),
                       "  the run met fewer choices than the schedule has\n"};
    return outcome.finding;
}

std::string formatSchedule(const std::vector<int>& tasks) {
    std::string text;
    for (std::size_t i = 0; i < tasks.size();) {
        std::size_t run = 1;
        while (i + run < tasks.size() && tasks[i + run] == tasks[i])
            ++run;
        text += static_cast<char>('A' + tasks[i]);
        if (run > 1)
            text += std::to_string(run);
        i += run;
    }
    return text;
}

bool parseSchedule(const std::string& text, std::vector<int>& tasks) {
    tasks.clear();
    for (std::size_t i = 0; i < text.size();) {
        const char letter = text[i++];
        if (letter < 'A' || letter >= 'A' + VX_SCHEDULE_MAX_TASKS)
            return false;
        std::size_t run = 0;
        bool counted = false;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            if (!counted && text[i] == '0')
                return false;
            run = run * 10 + static_cast<std::size_t>(text[i++] - '0');
            if (run > static_cast<std::size_t>(kMaxChoices))
                return false;
            counted = true;
        }
        if (!counted)
            run = 1;
        tasks.insert(tasks.end(), run, letter - 'A');
        if (tasks.size() > static_cast<std::size_t>(kMaxChoices))
            return false;
    }
    return true;
}

} // namespace vokexplore
