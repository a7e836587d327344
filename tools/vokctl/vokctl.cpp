//===- vokctl.cpp - Call the storage stub's entry points from a host shell ===//
//
// The host's counterpart of calling the module's functions from the target
// shell: vokctl loads the stub module through the platform loader, as the
// target would (its start-up tables run on load), finds the entry points in
// the system symbol table and makes the calls given on its command line or
// in a script, one per line. Everything given is parsed first; only then is
// the stub loaded.
//===----------------------------------------------------------------------===//

#include "Commands.h"
#include "Explore.h"
#include "LoaderReport.h"
#include "Numbers.h"
#include "PrivateRoot.h"
#include "StubBinding.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <strings.h>
#include <vector>

#include <getopt.h>
#include <limits.h>
#include <unistd.h>

namespace {

using namespace vokctl;

// A target path, not a host path; --module replaces it.
const char kDefaultStub[] = "/c/tarva/system/vokstub.out";

// These values are the program's exit codes and are also listed by hand in usageText, so a change
// here needs one there too.
enum ExitStatus {
    kSucceeded = 0,
    kCallFailed = 1,
    kUsage = 2,
    kCannotStart = 3,
    kModuleRaised = 4,
};

// With --as-default, what the private root's vokin.out stands for, added to
// the loader's reason when vokin.out does not load.
std::string g_AsDefaultNote;

// Numbering starts at 256, above the character codes, so an option with no short form cannot be
// mistaken for 'h', 'v', or the ':' and '?' that getopt_long returns for errors.
enum GlobalOption {
    kRoot = 256,
    kTraceFlags,
    kModule,
    kScript,
    kAsDefault,
    kExplore,
    kBound,
    kReplay,
    kVersion
};

// The row of zeros ends the table for getopt_long and also for the loops in withOptionHint and
// main, which stop at a null name. It must stay last.
const option kLongOptions[] = {
    {"root", required_argument, nullptr, kRoot},
    {"trace-flags", required_argument, nullptr, kTraceFlags},
    {"module", required_argument, nullptr, kModule},
    {"as-default", required_argument, nullptr, kAsDefault},
    {"script", required_argument, nullptr, kScript},
    {"explore", no_argument, nullptr, kExplore},
    {"bound", required_argument, nullptr, kBound},
    {"replay", required_argument, nullptr, kReplay},
    {"verbose", no_argument, nullptr, 'v'},
    {"version", no_argument, nullptr, kVersion},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

/// text broken into lines of at most 80 columns, each indented.
std::string wrapped(const std::string& text, std::size_t indent) {
    std::istringstream words(text);
    std::string result, line;
    for (std::string word; words >> word;) {
        // The sum is the indent, the line so far, one space and the new word. With indent 6, a
        // line of 70 and a word of 4 it is 81, so the line is written out and the word starts the
        // next one. A word too long for the width is not cut; it gets a line of its own.
        if (!line.empty() && indent + line.size() + 1 + word.size() > 80) {
            result += std::string(indent, ' ') + line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    if (!line.empty())
        result += std::string(indent, ' ') + line + "\n";
    return result;
}

// Commands and record options come from their tables, so a new row there appears in the help by
// itself. The options and exit statuses are plain text and must be kept in step with kLongOptions,
// main and ExitStatus by hand.
std::string usageText() {
    std::ostringstream text;
    text << "usage: vokctl [OPTIONS] COMMAND [ARGS...]\n"
            "       vokctl [OPTIONS] --script FILE\n"
            "       vokctl [OPTIONS] --explore [--bound N] --script FILE --script FILE...\n"
            "\n"
            "Loads the storage stub module through the host loader, as the target would,\n"
            "and calls its entry points: one COMMAND, or one command per line of FILE ('-'\n"
            "reads standard input; a word starting with '#' starts a comment, a line\n"
            "starting with \"##\" prints the rest of the line).\n"
            "The command line and the whole script are checked before anything runs.\n"
            "\n"
            "commands:\n";
    for (const CommandInfo& command : commandTable()) {
        std::string synopsis = std::string(command.name) +
                               (command.arguments[0] != '\0' ? " " : "") + command.arguments;
        text << "  " << synopsis << "\n"
             << wrapped(std::string("calls ") + command.calls + "; prints " + command.prints, 6);
    }
    text << "NAME|PATH: a NAME is /c/tarva/system/NAME; a PATH on the target's volume (/c/...)\n"
            "is a target path, below the root; any other PATH is a host path, taken as it is\n"
            "(a relative one from the current directory); \".out\" is added to a file name\n"
            "without extension, as the stub's loader does. (--server NAME is a server name:\n"
            "the stub always adds \".out\".)\n";
    text << "\n"
            "record options of get-ex and get2 (before ARG1 ARG2; '--' ends them):\n";
    for (const RecordOptionInfo& option : recordOptionTable()) {
        std::string synopsis = std::string("--") + option.name + " " + option.argument;
        // The meanings line up in one column: a synopsis of 12 characters is followed by 8 spaces.
        // One of 20 or more gets a single space, which also keeps the unsigned subtraction from
        // wrapping.
        text << "  " << synopsis
             << std::string(synopsis.size() < 20 ? 20 - synopsis.size() : 1, ' ') << option.meaning
             << "\n";
    }
    text << "\n"
            "options:\n"
            "  --root DIR          host directory standing for the target's root (default:\n"
            "                      $VOK_TARGET_ROOT, else the installed or build tree's)\n"
            "  --module PATH       target path of the stub module\n"
            "                      (default /c/tarva/system/vokstub.out)\n"
            "  --as-default MODULE send the calls for the default module vokin.out to MODULE\n"
            "                      (NAME or PATH as for check), through a private target\n"
            "                      root that vokctl stages and removes again\n"
            "  --trace-flags N     trace flags for the legacy path (sets VOK_TRACE_FLAGS)\n"
            "  --script FILE       run the commands in FILE\n"
            "  --explore           run each --script as a task of its own under every\n"
            "                      schedule of the kernel emulation, each in a fresh\n"
            "                      process, and report the first deadlock, task that never\n"
            "                      finishes, crash or hang, with the schedule that replays\n"
            "                      it; exits 1 when a schedule found one, else 0\n"
            "  --bound N           with --explore: at most N preemptions per schedule\n"
            "                      (default 2)\n"
            "  --replay SCHEDULE   with --explore: run that one schedule, showing the calls\n"
            "  -v, --verbose       say what vokctl does, and let the loader give the reason\n"
            "                      for every failed load (sets VOK_LOADER_VERBOSE=1)\n"
            "  --version           print vokctl's version\n"
            "  -h, --help          show this help\n"
            "\n"
            "Numbers are 32-bit, decimal or 0x-hex; ARG values and fields may be negative.\n"
            "A module that prints \"Failed to load\" is followed by the loader's reason.\n"
            "\n"
            "exit status:\n"
            "  0  every call succeeded (check: the module loads and defines all its entries)\n"
            "  1  a call returned a failure status, or a check found a fault\n"
            "  2  usage error; nothing was run\n"
            "  3  the stub module did not load or lacks an entry point, or the private root\n"
            "     of --as-default could not be staged\n"
            "  4  a call raised an exception out of the module; the run stopped there\n";
    return text.str();
}

int usageError(const std::string& message) {
    // Returns the status as well as printing, so that a caller can report and leave main in one
    // return statement.
    std::cerr << "vokctl: " << message << "\nTry 'vokctl --help'.\n";
    return kUsage;
}

// The words of a script line; a word that starts with '#' starts a comment
// that runs to the end of the line (the first word's "##" is an echo line,
// handled by the caller).
std::vector<std::string> splitWords(const std::string& line) {
    // Words are split at white space alone, with no quoting, so an argument in a script cannot
    // contain a space.
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;) {
        // A '#' inside a word is kept, so "a#b" stays whole, while "x 1 # y" gives "x" and "1". A
        // first word starting with '#' is kept on purpose: parseScript recognises a comment line
        // by it.
        if (word[0] == '#' && !words.empty())
            break;
        words.push_back(word);
    }
    return words;
}

// A usage error's text, with a hint when a vokctl option stands after the
// command, where only the command's own options are read.
std::string withOptionHint(const std::string& message, const std::vector<std::string>& words) {
    // Starts at 1 because word 0 is the command's own name.
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::string& word = words[i];
        // For "--root=/x" the '=' is at 6, so 6 - 2 = 4 characters from position 2 give "root".
        // Without '=', find returns npos, and npos - 2 is still long enough to take the rest of
        // the word.
        std::string name = word.compare(0, 2, "--") == 0 ? word.substr(2, word.find('=') - 2) : "";
        if (word == "-v" || word == "-h")
            name = word == "-v" ? "verbose" : "help";
        for (const option* o = kLongOptions; !name.empty() && o->name != nullptr; ++o)
            if (name == o->name)
                return message + " (vokctl's options, such as " + word +
                       ", come before the command)";
    }
    return message;
}

/// One step of a run: a call, or a line of a script to echo.
struct Step {
    // Meaningful only when isEcho is false. For an echo step call keeps its defaults, so isEcho
    // must be tested before call.command is followed.
    Call call;
    std::string echo;
    bool isEcho = false;
};

/// Reads and parses the whole script; every bad line is reported.
bool parseScript(std::istream& in, const std::string& name, std::vector<Step>& steps) {
    // A bad line clears this flag but does not stop the loop, so one run reports the mistakes of
    // the whole script. Good lines are still added to steps; the caller must drop them when the
    // result is false.
    bool good = true;
    int lineNumber = 0;
    for (std::string line; std::getline(in, line);) {
        ++lineNumber;
        std::vector<std::string> words = splitWords(line);
        // The empty test comes first because words[0] does not exist on a blank line. The words
        // themselves are never empty, so words[0][0] is a real character.
        if (words.empty() || words[0][0] == '#') {
            // The raw line is tested, not its words, so "##" must stand in the first two columns;
            // an indented "##" is an ordinary comment. The text is echoed with its spacing: "## a"
            // prints " a".
            if (line.size() > 1 && line[0] == '#' && line[1] == '#') {
                Step echo;
                echo.isEcho = true;
                echo.echo = line.substr(2);
                steps.push_back(echo);
            }
            continue;
        }
        try {
            Step step;
            step.call = parseCall(words);
            // Notes go to standard error during parsing, so they appear before the first call is
            // made and stay out of the results on standard output.
            if (!step.call.record.note.empty())
                std::cerr << "vokctl: " << name << ":" << lineNumber
                          << ": note: " << step.call.record.note << "\n";
            steps.push_back(step);
        } catch (const UsageError& e) {
            std::cerr << "vokctl: " << name << ":" << lineNumber << ": "
                      << withOptionHint(e.what(), words) << "\n";
            good = false;
        }
    }
    return good;
}

/// Whether the module's output reports a failed load: the server modules'
/// "Failed to load" line, or the legacy path's trace lines.
bool reportsFailedLoad(const std::string& output) {
    // The bound adds 14, the length of the phrase, instead of subtracting it from the unsigned
    // size, which would wrap for short output. Output of fewer than 14 characters never enters the
    // loop.
    for (std::size_t at = 0; at + 14 <= output.size(); ++at)
        if (strncasecmp(output.c_str() + at, "failed to load", 14) == 0)
            return true;
    return false;
}

/// Runs a call with everything the module and its servers print during the
/// call collected first, so that output without a final newline (the
/// load-failure line) does not run into the result line. A failed load is
/// followed by the loader's reason.
bool runShowingOutput(const Call& call, const StubEntries& stub) {
    // Both C++ and C buffers are emptied before the descriptor is switched; text still waiting in
    // them would otherwise land in the temporary file and be taken for the module's output.
    std::cout.flush();
    std::fflush(stdout);
    std::FILE* collected = std::tmpfile();
    int saved = collected != nullptr ? dup(STDOUT_FILENO) : -1;
    // Without a temporary file or a copy of standard output the call is still made, but its output
    // goes straight through: no newline is added and no loader reason follows.
    if (saved < 0) {
        if (collected != nullptr)
            std::fclose(collected);
        return runCall(call, stub, std::cout);
    }
    // The switch is made on the descriptor, not on a stream, so it catches text written through
    // printf, std::cout or write alike.
    dup2(fileno(collected), STDOUT_FILENO);
    // The result line is held back here, because std::cout now leads to the temporary file. It is
    // printed last, after the module's output.
    std::ostringstream report;
    std::string reason;
    // Undoes the redirection and prints what was collected, in this order: module output, loader
    // reason, result line. Both ways out of the call below run it once, and reason must be set
    // before it runs.
    auto restore = [&] {
        // Flushed while descriptor 1 still leads to the temporary file, so that the tail of the
        // module's output is collected with the rest and not printed ahead of it.
        std::cout.flush();
        std::fflush(stdout);
        dup2(saved, STDOUT_FILENO);
        close(saved);
        // Descriptor 1 was a duplicate sharing this file's position, which now stands after the
        // last byte written; reading has to go back to the start.
        std::rewind(collected);
        std::string output;
        for (int c; (c = std::fgetc(collected)) != EOF;)
            output += static_cast<char>(c);
        std::fclose(collected);
        std::cout << output;
        // Ends an unfinished last line, so that what follows starts on a line of its own. Empty
        // output adds no blank line.
        if (!output.empty() && output.back() != '\n')
            std::cout << "\n";
        // A check gets no loader line here, whatever its output says. The --as-default note is
        // added only when the reason names vokin.out, since a failure of some other module has
        // nothing to do with the replaced default.
        if (call.command->id != CommandId::Check && reportsFailedLoad(output)) {
            std::cout << "vokctl: loader: " << reason;
            if (!g_AsDefaultNote.empty() && reason.find("/vokin.out") != std::string::npos)
                std::cout << " " << g_AsDefaultNote;
            std::cout << "\n";
        }
        std::cout << report.str();
        std::cout.flush();
    };
    try {
        bool failed = runCall(call, stub, report);
        // Taken straight after the call, before any printing, so that it belongs to the load this
        // call attempted.
        reason = loaderReason();
        restore();
        return failed;
    } catch (...) {
        // When the module throws, standard output must be put back before the exception travels
        // on, or main's later output would go into the temporary file. What the module printed
        // before throwing is still shown.
        reason = loaderReason();
        restore();
        throw;
    }
}

/// The installed target root beside the program (<prefix>/share/vokstub/target),
/// else the build tree's.
std::string defaultRoot() {
    char self[PATH_MAX];
    // readlink does not end the text with a zero, so one byte is kept free for the one added
    // below.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        self[n] = 0;
        std::string dir(self);
        // Cuts the program's name: "/opt/bin/vokctl" becomes "/opt/bin", and the candidate root is
        // then "/opt/bin/../share/vokstub/target".
        dir.erase(dir.find_last_of('/'));
        std::string installed = dir + "/../share/vokstub/target";
        // The installed tree counts only when it holds c/tarva/system, the directory where the
        // default modules are looked for.
        if (access((installed + "/c/tarva/system").c_str(), F_OK) == 0)
            return installed;
    }
    // Also reached when the link to the running program cannot be read.
    return VOKCTL_DEFAULT_ROOT;
}

} // namespace

// Works in a fixed order: options, then scripts or command, then the root, the stub, the private
// root and at last the calls. Usage errors therefore end the run before a module is loaded, and
// each stage can rely on the environment variables set by the one before it.
int main(int argc, char** argv) {
    std::string root, module = kDefaultStub, asDefault, replay;
    std::vector<std::string> scripts;
    // Optional, so that "--trace-flags 0" differs from not giving the option, which leaves
    // VOK_TRACE_FLAGS as it was inherited.
    std::optional<uint32_t> traceFlags;
    bool verbose = false, help = false, version = false, explore = false;
    int bound = 2;

    // Silences getopt_long's own messages; the cases below word them instead.
    opterr = 0;
    // The leading '+' stops the scan at the first word that is not an option, so a command's own
    // options and negative numbers after it are left for parseCall. The ':' after it makes a
    // missing value come back as ':' rather than '?'.
    for (int c; (c = getopt_long(argc, argv, "+:hv", kLongOptions, nullptr)) != -1;) {
        switch (c) {
        case 'h':
            help = true;
            break;
        case kVersion:
            version = true;
            break;
        case 'v':
            verbose = true;
            break;
        case kRoot:
            root = optarg;
            if (root.empty())
                return usageError("--root needs a directory");
            break;
        case kTraceFlags:
            traceFlags = parseUnsigned(optarg);
            // An empty optional means the text did not parse; zero is a valid value and passes.
            if (!traceFlags)
                return usageError(std::string("--trace-flags is not an unsigned 32-bit number: '") +
                                  optarg + "'");
            break;
        case kModule:
            module = optarg;
            if (module.empty())
                return usageError("--module needs a path");
            break;
        case kAsDefault:
            asDefault = optarg;
            if (asDefault.empty())
                return usageError("--as-default needs a module name or path");
            break;
        case kScript:
            // May be given several times. The order is kept, and the number allowed is checked
            // after the loop, once it is known whether --explore was given.
            scripts.push_back(optarg);
            if (scripts.back().empty())
                return usageError("--script needs a file");
            break;
        case kExplore:
            explore = true;
            break;
        case kBound: {
            std::optional<uint32_t> n = parseUnsigned(optarg);
            // The optional is tested first, as *n may be read only when it holds a value. The
            // limit of 64 also makes the cast to int below lossless.
            if (!n || *n > 64)
                return usageError(std::string("--bound takes 0 to 64: '") + optarg + "'");
            bound = static_cast<int>(*n);
            break;
        }
        case kReplay:
            replay = optarg;
            break;
        case ':':
            return usageError(std::string(argv[optind - 1]) + " needs a value");
        default: {
            // A long option is named as it was given: "--help=x" is a known
            // option given a value it does not take, not "-h".
            const std::string given = argv[optind - 1];
            if (given.compare(0, 2, "--") == 0) {
                const std::string name = given.substr(2, given.find('=') - 2);
                for (const option* o = kLongOptions; o->name != nullptr; ++o)
                    if (name == o->name && o->has_arg == no_argument &&
                        given.find('=') != std::string::npos)
                        return usageError("--" + name + " takes no value: '" + given + "'");
                return usageError("unknown option " + given);
            }
            return usageError("unknown option " +
                              (optopt != 0 && optopt < 256
                                   ? std::string("-") + static_cast<char>(optopt)
                                   : given));
        }
        }
    }
    // After the loop optind is the index of the first word that is not an option, so this takes
    // the command and its arguments, or nothing.
    std::vector<std::string> command(argv + optind, argv + argc);
    // Decided after the whole option list has been read, so a bad option elsewhere on the line is
    // reported instead. When both are given, --help wins.
    if (help || version) {
        // --help and --version stand alone: anything else is a mistake.
        const char* which = help ? "--help" : "--version";
        if (!command.empty())
            return usageError(std::string(which) + " takes no command: '" + command[0] + "'");
        if (!scripts.empty())
            return usageError(std::string(which) + " takes no --script");
        if (help)
            std::cout << usageText();
        else
            std::cout << "vokctl " << VOKCTL_VERSION << "\n";
        return kSucceeded;
    }
    if (explore) {
        if (!command.empty() || scripts.size() < 2)
            return usageError("--explore runs two or more --script FILE, no COMMAND");
        if (!asDefault.empty())
            return usageError("--explore takes no --as-default");
    } else if (!replay.empty() || bound != 2) {
        return usageError(std::string(replay.empty() ? "--bound" : "--replay") +
                          " goes with --explore");
    } else if (command.empty() == scripts.empty() || scripts.size() > 1) {
        // The two emptiness tests are equal when neither a command nor a script was given, or when
        // both were. Neither gives the first message, several scripts the second, and a command
        // together with one script the third.
        return usageError(scripts.empty() ? "no command given"
                          : scripts.size() > 1
                              ? "give one --script FILE (two or more only with --explore)"
                              : "give either one COMMAND or --script FILE");
    }

    // The same calls are kept in two shapes: steps is one flat list with echo lines, for a normal
    // run, and tasks keeps each script's calls apart, for --explore.
    std::vector<Step> steps;
    std::vector<ScriptTask> tasks;
    for (const std::string& script : scripts) {
        // Declared outside the branch that opens it, because in points to it until parseScript has
        // finished.
        std::ifstream file;
        std::istream* in = &std::cin;
        std::string name = "standard input";
        if (script != "-") {
            file.open(script);
            if (!file) {
                std::cerr << "vokctl: cannot read " << script << ": " << std::strerror(errno)
                          << "\n";
                return kUsage;
            }
            in = &file;
            name = script;
        }
        std::vector<Step> parsed;
        // Stops at the first script with mistakes; parseScript has already printed them, so
        // nothing is added here.
        if (!parseScript(*in, name, parsed))
            return kUsage;
        ScriptTask task{name, {}};
        for (const Step& step : parsed) {
            if (explore && !step.isEcho && step.call.command->id == CommandId::Check)
                return usageError(name + ": check loads its module past the stub and cannot "
                                         "run under --explore");
            // Echo lines are left out of the tasks, so --explore does not print them.
            if (!step.isEcho)
                task.calls.push_back(step.call);
        }
        tasks.push_back(task);
        steps.insert(steps.end(), parsed.begin(), parsed.end());
    }
    if (scripts.empty()) {
        try {
            Step step;
            step.call = parseCall(command);
            if (!step.call.record.note.empty())
                std::cerr << "vokctl: note: " << step.call.record.note << "\n";
            // A command from the command line becomes a run of one step and then takes the same
            // path as a script.
            steps.push_back(step);
        } catch (const UsageError& e) {
            return usageError(withOptionHint(e.what(), command));
        }
    }

    const char* rootFrom = "--root";
    // An empty root means --root was not given, as an empty value was refused above.
    // VOK_TARGET_ROOT comes next and counts even when set to nothing, in which case the directory
    // test below fails; defaultRoot is the last resort.
    if (root.empty()) {
        const char* setting = std::getenv("VOK_TARGET_ROOT");
        rootFrom = setting != nullptr ? "VOK_TARGET_ROOT" : "the default";
        root = setting != nullptr ? setting : defaultRoot();
    }
    {
        // The root as an absolute, normalised host path, so that every host
        // path shown below it is one too; a root that is not a directory is
        // an error of its own, not a missing stub.
        std::error_code error;
        // The forms taking an error_code do not throw, so a path that cannot be examined ends in
        // this message as well.
        if (!std::filesystem::is_directory(root, error)) {
            std::cerr << "vokctl: the target root " << root << " (" << rootFrom << ") "
                      << (std::filesystem::exists(root, error) ? "is not a directory"
                                                               : "does not exist")
                      << "\n";
            return kUsage;
        }
        // Normalising works on the text alone and does not follow links: "/srv/a/../root/" becomes
        // "/srv/root/". The loop below then drops the final slash, but leaves a root of "/" alone.
        std::filesystem::path normal = std::filesystem::absolute(root, error).lexically_normal();
        std::string text = normal.string();
        while (text.size() > 1 && text.back() == '/')
            text.pop_back();
        // Set before the stub is loaded, replacing any inherited value, so that the root checked
        // here is also the one found in the environment from now on.
        setenv("VOK_TARGET_ROOT", text.c_str(), 1);
    }
    // From here root is the absolute form; the verbose message and PrivateRoot::stage use it.
    root = std::getenv("VOK_TARGET_ROOT");
    if (traceFlags)
        setenv("VOK_TRACE_FLAGS", std::to_string(*traceFlags).c_str(), 1);
    if (verbose) {
        setenv("VOK_LOADER_VERBOSE", "1", 1);
        std::cerr << "vokctl: target root " << root << "\n";
    }

    // Each schedule's process loads the stub afresh.
    if (explore)
        return exploreScripts(tasks, module, bound, replay) ? kSucceeded : kCallFailed;

    // Only check can go without the stub: it loads its module itself.
    bool needsStub = false;
    // One real call among many checks is enough to make the stub necessary; echo lines do not
    // count.
    for (const Step& step : steps)
        needsStub |= !step.isEcho && step.call.command->id != CommandId::Check;
    StubBinding stub;
    std::string problem;
    // The load is tried even when the steps are just checks and echo lines. Its failure then does
    // not end the run, and is mentioned only with --verbose. In that case entries of the stub may
    // be null, which is why a step that calls one has to stop here.
    if (!stub.load(module, problem)) {
        if (needsStub) {
            std::cerr << "vokctl: " << problem << "\n";
            return kCannotStart;
        }
        if (verbose)
            std::cerr << "vokctl: checking without the stub: " << problem << "\n";
    } else if (verbose) {
        std::cerr << "vokctl: loaded the stub " << module << " (" << hostPathOf(module) << ")\n";
    }

    // Lives until main returns, so the directory stays in place for the whole run and its
    // destructor removes it. Leaving from here on must be by return: std::exit would skip the
    // destructor.
    PrivateRoot privateRoot;
    if (!asDefault.empty()) {
        // Worked out while VOK_TARGET_ROOT still names the real root, because a target path given
        // to --as-default is meant to lie below that one.
        std::string host = hostPathOf(modulePathOf(asDefault));
        {
            std::error_code error;
            // The path becomes the target of a symbolic link, and a relative link is followed from
            // the link's own directory, not from the one where vokctl was started.
            host = std::filesystem::absolute(host, error).lexically_normal().string();
        }
        bool staged = false;
        // Staging can fail by returning false or by throwing. Both ways leave staged false and the
        // reason in problem, so one message below serves both.
        try {
            staged = privateRoot.stage(root, host, problem);
        } catch (const std::exception& e) {
            problem = e.what();
        }
        if (!staged) {
            std::cerr << "vokctl: --as-default " << asDefault << ": " << problem << "\n";
            return kCannotStart;
        }
        // The switch comes after the stub has been loaded from the real root and after staging has
        // succeeded, so just the loads made by the calls below see the private root.
        setenv("VOK_TARGET_ROOT", privateRoot.path().c_str(), 1);
        // Read by runShowingOutput, which adds it to a loader reason about vokin.out to show which
        // module that name stands for in this run.
        g_AsDefaultNote =
            "(/c/tarva/system/vokin.out is --as-default " + asDefault + ": " + host + ")";
        if (verbose)
            std::cerr << "vokctl: private target root " << privateRoot.path()
                      << ": /c/tarva/system/vokin.out is " << host << "\n";
    }

    // A failed call does not stop the run. The status changes to kCallFailed and stays so, even if
    // later calls succeed.
    int exitStatus = kSucceeded;
    for (const Step& step : steps) {
        if (step.isEcho) {
            std::cout << step.echo << std::endl;
            continue;
        }
        try {
            // True means the call failed, the opposite of what load and stage return.
            if (runShowingOutput(step.call, stub.entries()))
                exitStatus = kCallFailed;
        } catch (const std::exception& e) {
            // Library exceptions leave the module's entry points.
            std::cout.flush();
            // Results go to standard output and this message to standard error; flushing first
            // keeps them in order when both lead to the same terminal.
            std::cerr << "vokctl: the module raised: " << e.what() << "\n";
            // The remaining steps are not run, since a module left in the middle of a call may be
            // in no state for another. This status replaces a kCallFailed from an earlier step.
            return kModuleRaised;
        } catch (...) {
            std::cout.flush();
            // Reached for a thrown object not derived from std::exception, which has no text to
            // show.
            std::cerr << "vokctl: the module raised an exception\n";
            return kModuleRaised;
        }
    }
    return exitStatus;
}
