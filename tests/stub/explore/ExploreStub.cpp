//===- ExploreStub.cpp - Every schedule of the stub's scenarios -----------===//
//
// Runs the scenario table under the schedule explorer and says, for each
// scenario, how many schedules it ran, whether the space was exhausted or
// cut by the preemption bound, and what it found. A supported scenario must
// show nothing; a limit the docs name must show its deadlock, and the
// deadlock's schedule must replay it. Exit status 0 when every scenario
// shows what it must, 1 otherwise, 2 on a usage error.
//
// In a build with old code put back (VOK_EXPLORE_SEED names which), only
// the scenarios that catch that old code run, and each must find its
// deadlock and replay it.
//===----------------------------------------------------------------------===//

#include "Scenarios.h"

#include <errno.h>
#include <getopt.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using vok_explore::Expect;
using vok_explore::Scenario;
using vokexplore::Finding;
using vokexplore::FindingKind;
using vokexplore::Options;
using vokexplore::Report;

#ifdef VOK_EXPLORE_SEED
// Null in an ordinary build, so a non-null value is itself the sign of a build with old code put
// back. The text is compared with the catches column of the scenario table, so the two spellings
// must match exactly.
const char* const kSeed = VOK_EXPLORE_SEED;
#else
const char* const kSeed = nullptr;
#endif

#ifdef VOK_EXPLORE_TARGET_FORM
constexpr bool kTargetFormBuild = true;
#else
constexpr bool kTargetFormBuild = false;
#endif

void usage(FILE* out) {
    std::fprintf(
        out,
        "usage: stub_explore [OPTIONS] [--scenario NAME]...\n"
        "       stub_explore --scenario NAME --replay SCHEDULE [--trace]\n"
        "       stub_explore --list\n"
        "\n"
        "  --scenario NAME     explore this scenario (default: every one of the form)\n"
        "  --bound N           at most N preemptions per schedule (default 2)\n"
        "  --exhaustive        no bound on preemptions\n"
        "  --max-schedules N   stop a scenario after N schedules\n"
        "  --all-findings      go on after the first finding\n"
        "  --target-form       the fixtures' target forms (PowerPC builds of the target form)\n"
        "  --replay SCHEDULE   run that one schedule of the scenario\n"
        "  --trace             with --replay: every point of every task on standard error\n"
        "  --show-output       keep what the schedules print\n"
        "  --list              the scenarios and what each must show\n"
        "  --list-names        the names of the scenarios this build runs in its form\n"
        "  --table             a table of schedules, seconds and schedules per second per "
        "scenario\n");
}

// In a seeded build the form plays no part: a row whose catches text equals the seed must
// deadlock, and the rest are skipped. With the seed "pin-wait", for example,
// constructor-frees-a-module-during-a-lookup changes from no finding to a deadlock. Without a seed
// the answer is the row's own column for the form.
Expect expectationOf(const Scenario& scenario, bool targetForm) {
    // The std::string makes this a comparison of characters; comparing the two char pointers would
    // compare addresses. The null test must come first, because a row without seeded old code has
    // no catches text to build a string from.
    if (kSeed != nullptr)
        return scenario.catches != nullptr && std::string(scenario.catches) == kSeed
                   ? Expect::Deadlock
                   : Expect::Skip;
    return targetForm ? scenario.target : scenario.shared;
}

const char* expectationName(Expect expect) {
    switch (expect) {
    case Expect::NoFinding:
        return "no finding (supported)";
    case Expect::Deadlock:
        return "a deadlock";
    case Expect::Skip:
        return "not run in this form";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so compilers
    // that check enum switches can point out an enumerator added later.
    return "";
}

/// text with each line indented by two more blanks.
std::string indented(const std::string& text) {
    std::string out;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        // Stepping past the newline keeps it with its own line and moves start forward on each
        // pass, which ends the loop. For "a\nb" the pieces are "a\n" and "b", giving "  a\n  b"; a
        // last line without a newline gets none added, and empty text stays empty.
        const std::size_t next = end == std::string::npos ? text.size() : end + 1;
        out += "  " + text.substr(start, next - start);
        start = next;
    }
    return out;
}

// The replay line is a command to paste into a shell, so it repeats --target-form when the finding
// came from that form. The finding's text has to end in a newline for "schedule:" to start on a
// line of its own, since indented() adds none.
void printFinding(const Scenario& scenario, const Finding& finding, bool targetForm) {
    std::printf("  %s:\n%s  schedule: %s\n  replay:   %s%s --scenario %s --replay %s --trace\n",
                vokexplore::kindName(finding.kind), indented(finding.text).c_str(),
                finding.schedule.c_str(), program_invocation_short_name,
                targetForm ? " --target-form" : "", scenario.name, finding.schedule.c_str());
}

/// What exploring one scenario gave.
struct Explored {
    // Starts false in exploreScenario() and is set true only where the expectation has been
    // checked, so an early return counts as a failure.
    bool asExpected;
    Report report;
    // Wall time of the exploration alone; the confirming replay of a deadlock is not in it.
    double seconds;
};

// The order of the tests matters: a run cut by the schedule limit is reported as such before
// exhaustion is considered. With neither flag set the text names the bound, "to the bound of 1
// preemption" or "to the bound of 2 preemptions".
std::string spaceOf(const Report& report, const Options& options) {
    if (report.capped)
        return "stopped at the schedule limit";
    if (report.exhausted)
        return "exhausted";
    return "to the bound of " + std::to_string(options.preemptionBound) +
           (options.preemptionBound == 1 ? " preemption" : " preemptions");
}

/// Explores one scenario and says whether it shows what it must; with
/// print, what it ran and found goes to standard output.
Explored exploreScenario(const Scenario& scenario, const Options& options, bool targetForm,
                         bool print) {
    const Expect expect = expectationOf(scenario, targetForm);
    // One factory serves both the exploration and the later replay, so the replay runs the same
    // scenario in the same form.
    const vokexplore::SessionFactory session = vok_explore::sessionFor(scenario, targetForm);
    // A steady clock is not moved by changes to the system time, so the difference cannot turn
    // negative.
    const auto start = std::chrono::steady_clock::now();
    Explored explored{false, vokexplore::explore(session, options), 0.0};
    explored.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const Report& report = explored.report;
    // Null silences say() and the list of findings, which keeps the table's rows together. The
    // FAILED lines go through printf directly and appear in either mode, so a table run still
    // tells why a scenario failed.
    FILE* out = print ? stdout : nullptr;
    auto say = [out](const std::string& text) {
        if (out != nullptr)
            std::fputs(text.c_str(), out);
    };
    say(std::string(scenario.name) + ": " + std::to_string(report.schedules) + " schedules, " +
        spaceOf(report, options) + ", at most " + std::to_string(report.choicePoints) +
        " choice points: " +
        (report.findings.empty() ? std::string("no finding")
                                 : std::to_string(report.findings.size()) +
                                       (report.findings.size() == 1 ? " finding" : " findings")) +
        "\n");
    if (out != nullptr)
        for (const Finding& finding : report.findings)
            printFinding(scenario, finding, targetForm);

    // The message below may read findings[0] because asExpected is false here exactly when there
    // is at least one finding.
    if (expect == Expect::NoFinding) {
        explored.asExpected = report.findings.empty();
        if (!explored.asExpected)
            std::printf("  FAILED: %s is supported, yet the explorer found %s\n", scenario.name,
                        print ? "the above" : vokexplore::kindName(report.findings[0].kind));
        return explored;
    }
    // A limit or seeded old code: a deadlock, which its schedule replays.
    const char* why = scenario.note != nullptr ? scenario.note : kSeed;
    // Only the first finding is judged. If another kind of finding comes first the scenario fails,
    // even when a deadlock follows it under --all-findings. The emptiness test has to precede
    // front(), which needs an element.
    if (report.findings.empty() || report.findings.front().kind != FindingKind::Deadlock) {
        std::printf("  FAILED: %s: expected a deadlock (%s)\n", scenario.name, why);
        return explored;
    }
    const Finding& deadlock = report.findings.front();
    // Tracing is off because this replay just confirms the finding; the printed replay command is
    // the one that asks for a trace.
    const std::optional<Finding> again =
        vokexplore::replay(session, deadlock.schedule, options, false);
    // The same kind is not enough: the text must match too, so that another deadlock reached by
    // this schedule does not pass for the first. Finding texts must therefore not hold anything
    // that varies from run to run.
    if (!again || again->kind != FindingKind::Deadlock || again->text != deadlock.text) {
        std::printf("  FAILED: %s: the schedule %s did not replay the deadlock\n", scenario.name,
                    deadlock.schedule.c_str());
        return explored;
    }
    say(std::string("  as expected (") + why + "); the schedule replays it\n");
    explored.asExpected = true;
    return explored;
}

/// The benchmark table: how fast the explorer goes through each scenario.
bool printTable(const std::vector<const Scenario*>& selected, const Options& options,
                bool targetForm) {
    std::printf(
        "Schedule explorer, %s form, preemption bound %s\n\n", targetForm ? "target" : "shared",
        options.preemptionBound < 0 ? "none" : std::to_string(options.preemptionBound).c_str());
    std::printf("%-48s %6s %9s %8s %10s  %s\n", "scenario", "tasks", "schedules", "seconds",
                "per second", "space");
    bool allAsExpected = true;
    long schedules = 0;
    double seconds = 0;
    for (const Scenario* scenario : selected) {
        const Explored explored = exploreScenario(*scenario, options, targetForm, false);
        // The scenario has already run by this point, so the short circuit skips no work and later
        // rows are still measured after a failure.
        allAsExpected = allAsExpected && explored.asExpected;
        const Report& report = explored.report;
        schedules += report.schedules;
        seconds += explored.seconds;
        // A row with findings names the kind of the first one in place of the space, because how
        // much was covered says little once the search has found something.
        const std::string space =
            report.findings.empty()
                ? spaceOf(report, options)
                : std::string("stopped at its ") + vokexplore::kindName(report.findings[0].kind);
        // The rate falls back to 0 when the clock shows no time passed, which avoids a division by
        // zero.
        std::printf("%-48s %6zu %9ld %8.2f %10.0f  %s\n", scenario->name, scenario->tasks.size(),
                    report.schedules, explored.seconds,
                    explored.seconds > 0 ? report.schedules / explored.seconds : 0.0,
                    space.c_str());
        // Standard output is fully buffered when it goes to a pipe or file; flushing shows each
        // finished row while a long scenario is still running.
        std::fflush(stdout);
    }
    // The total rate divides the sums and is not the mean of the rows' rates. 100 schedules in 1 s
    // and 100 in 3 s give 200 / 4 = 50 per second, where the mean of the rates would be about 67.
    std::printf("%-48s %6s %9ld %8.2f %10.0f\n", "all", "", schedules, seconds,
                seconds > 0 ? schedules / seconds : 0.0);
    return allAsExpected;
}

// Accepts a whole decimal number from 0 up. "12x" fails because end stops at the x, "" because no
// digit was read, "-1" by its sign and a number too large for long through errno. On failure value
// keeps what it had.
bool parseCount(const char* text, long& value) {
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an older error would
    // otherwise reject a good number.
    errno = 0;
    const long parsed = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || parsed < 0)
        return false;
    value = parsed;
    return true;
}

} // namespace

int main(int argc, char** argv) {
    enum {
        // Values from 256 up lie beyond any character, so none can be confused with the '?' that
        // getopt_long returns for a bad option.
        kScenario = 256,
        kBound,
        kExhaustive,
        kMaxSchedules,
        kAllFindings,
        kTargetForm,
        kReplay,
        kTrace,
        kShowOutput,
        kList,
        kListNames,
        kTable,
        kHelp
    };
    const option longOptions[] = {{"scenario", required_argument, nullptr, kScenario},
                                  {"bound", required_argument, nullptr, kBound},
                                  {"exhaustive", no_argument, nullptr, kExhaustive},
                                  {"max-schedules", required_argument, nullptr, kMaxSchedules},
                                  {"all-findings", no_argument, nullptr, kAllFindings},
                                  {"target-form", no_argument, nullptr, kTargetForm},
                                  {"replay", required_argument, nullptr, kReplay},
                                  {"trace", no_argument, nullptr, kTrace},
                                  {"show-output", no_argument, nullptr, kShowOutput},
                                  {"list", no_argument, nullptr, kList},
                                  {"list-names", no_argument, nullptr, kListNames},
                                  {"table", no_argument, nullptr, kTable},
                                  {"help", no_argument, nullptr, kHelp},
                                  {nullptr, 0, nullptr, 0}};
    Options options;
    std::vector<std::string> names;
    std::string schedule;
    bool replaying = false;
    bool trace = false;
    bool list = false;
    bool listNames = false;
    bool table = false;
    bool targetForm = false;
    int c;
    // The empty string means there are no short options. Options are applied as they come, so of
    // --bound and --exhaustive the later one wins.
    while ((c = getopt_long(argc, argv, "", longOptions, nullptr)) != -1) {
        long value = 0;
        switch (c) {
        case kScenario:
            names.push_back(optarg);
            break;
        case kBound:
            // parseCount() refuses negatives, so -1, the mark for no bound, can be reached through
            // --exhaustive but not through --bound.
            if (!parseCount(optarg, value) || value > 64) {
                std::fprintf(stderr, "stub_explore: --bound takes 0 to 64\n");
                return 2;
            }
            options.preemptionBound = static_cast<int>(value);
            break;
        case kExhaustive:
            options.preemptionBound = -1;
            break;
        case kMaxSchedules:
            if (!parseCount(optarg, value)) {
                std::fprintf(stderr, "stub_explore: --max-schedules takes a count\n");
                return 2;
            }
            options.maxSchedules = value;
            break;
        case kAllFindings:
            options.allFindings = true;
            break;
        case kTargetForm:
            targetForm = true;
            break;
        case kReplay:
            schedule = optarg;
            // A flag of its own, not a test for an empty schedule, so that --replay with an empty
            // argument still counts as a replay.
            replaying = true;
            break;
        case kTrace:
            trace = true;
            break;
        case kShowOutput:
            options.showOutput = true;
            break;
        case kList:
            list = true;
            break;
        case kListNames:
            listNames = true;
            break;
        case kTable:
            table = true;
            break;
        case kHelp:
            usage(stdout);
            return 0;
        default:
            usage(stderr);
            return 2;
        }
    }
    // getopt_long moves words that are not options to the end, so a stray word anywhere on the
    // command line shows up here.
    if (optind != argc) {
        usage(stderr);
        return 2;
    }
    // Tested after the loop so that the place of --target-form among the options does not matter.
    if (targetForm && !kTargetFormBuild) {
        std::fprintf(stderr, "stub_explore: --target-form needs the PowerPC build of the target "
                             "form (ppc-dkm)\n");
        return 2;
    }

    // --list-names tells the scenarios of the form the other options name.
    std::vector<const Scenario*> selected;
    // The pointers stay valid because scenarios() returns a static table. Walking the table, not
    // the names, keeps the table's order and takes a scenario once even if it is named twice.
    for (const Scenario& scenario : vok_explore::scenarios()) {
        bool named = names.empty();
        for (const std::string& name : names)
            named = named || name == scenario.name;
        // Skipped scenarios are left out of a default run but kept for --list, and for an explicit
        // name so that the name is not reported as unknown.
        if (named &&
            (list || !names.empty() || expectationOf(scenario, targetForm) != Expect::Skip))
            selected.push_back(&scenario);
    }
    for (const std::string& name : names) {
        bool known = false;
        for (const Scenario* scenario : selected)
            known = known || name == scenario->name;
        if (!known) {
            std::fprintf(stderr, "stub_explore: no scenario %s (see --list)\n", name.c_str());
            return 2;
        }
    }

    // Comes before --list, so when both are given the bare names are printed.
    if (listNames) {
        for (const Scenario* scenario : selected)
            std::printf("%s\n", scenario->name);
        return 0;
    }
    if (list) {
        for (const Scenario* scenario : selected)
            std::printf("%-48s shared form: %s; target form: %s\n", scenario->name,
                        expectationName(scenario->shared), expectationName(scenario->target));
        return 0;
    }
    // Exit status 1 here means that the schedule found something, even for a scenario that must
    // show a deadlock; the expectation is not consulted.
    if (replaying) {
        if (selected.size() != 1) {
            std::fprintf(stderr, "stub_explore: --replay needs one --scenario\n");
            return 2;
        }
        const Scenario& scenario = *selected.front();
        const std::optional<Finding> finding = vokexplore::replay(
            vok_explore::sessionFor(scenario, targetForm), schedule, options, trace);
        if (!finding) {
            std::printf("%s, schedule %s: passed\n", scenario.name, schedule.c_str());
            return 0;
        }
        std::printf("%s, schedule %s:\n", scenario.name, schedule.c_str());
        printFinding(scenario, *finding, targetForm);
        return 1;
    }

    if (table)
        return printTable(selected, options, targetForm) ? 0 : 1;
    bool allAsExpected = true;
    for (const Scenario* scenario : selected) {
        // Reached when a skipped scenario was named explicitly. It is reported as not run and
        // leaves the exit status alone.
        if (expectationOf(*scenario, targetForm) == Expect::Skip) {
            std::printf("%s: %s\n", scenario->name, expectationName(Expect::Skip));
            continue;
        }
        // The call stands inside the condition, so the remaining scenarios are explored after one
        // has failed.
        if (!exploreScenario(*scenario, options, targetForm, true).asExpected)
            allAsExpected = false;
        std::fflush(stdout);
    }
    return allAsExpected ? 0 : 1;
}
