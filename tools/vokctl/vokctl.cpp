//===- vokctl.cpp - Call the storage stub's entry points from a host shell ===//
//
// The host's counterpart of calling the module's functions from the target
// shell: vokctl loads the stub module through the platform loader, as the
// target would (its start-up tables run on load), finds the entry points in
// the system symbol table and makes the calls given on its command line or
// in a script, one per line.
//===----------------------------------------------------------------------===//

#include "vok.h"

#include <symLib.h>
#include <sysSymTbl.h>
#include <vxWorks.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <limits.h>
#include <unistd.h>

extern "C" int VxLoadLibraryFromPath(const char* path, int flags);

namespace {

const char kDefaultModule[] = "/c/tarva/system/vokstub.out";

const char kUsage[] =
    "usage: vokctl [options] COMMAND [ARGS...]\n"
    "       vokctl [options] --script FILE   (one command per line, '-' for stdin)\n"
    "\n"
    "Loads the storage stub module through the host loader and calls it.\n"
    "\n"
    "commands:\n"
    "  open ARG1 ARG2                 vokOpenStorage\n"
    "  create ARG1 ARG2               vokCreateStorage\n"
    "  get ARG1 ARG2                  vokGetConfiguration\n"
    "  get-ex [--server NAME] ARG1 ARG2\n"
    "                                 vokGetConfigurationEx (NAME selects NAME.out)\n"
    "  create-config VALUE            vokCreateConfiguration\n"
    "  init | finalize                vokInitialize / vokFinalize\n"
    "\n"
    "options:\n"
    "  --root DIR         host directory standing for the target's root\n"
    "                     (default: $VOK_TARGET_ROOT, else the build tree's)\n"
    "  --trace-flags N    trace flags for the legacy path (sets VOK_TRACE_FLAGS)\n"
    "  --module PATH      target path of the stub module (default "
    "/c/tarva/system/vokstub.out)\n"
    "  --script FILE      run the commands in FILE\n"
    "  -h, --help         show this help\n"
    "\n"
    "ARG values are 32-bit integers, decimal or 0x-hex. The exit status is 0 when\n"
    "every call succeeded, 1 when a call returned a failure status, 2 for usage\n"
    "errors and 3 when the module cannot be loaded.\n";

struct Entries {
    int32_t (*open)(int32_t, int32_t, void**);
    int32_t (*create)(int32_t, int32_t, void**);
    int32_t (*get)(int32_t, int32_t, void**);
    int32_t (*getEx)(StorageRequest*, void**);
    int32_t (*createConfig)(int32_t);
    int32_t (*init)(void);
    int32_t (*finalize)(void);
};

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

int32_t parseValue(const std::string& text) {
    if (text.empty())
        throw UsageError("missing number");
    errno = 0;
    char* end = nullptr;
    long long value = std::strtoll(text.c_str(), &end, 0);
    if (errno != 0 || end == text.c_str() || *end != '\0' || value < INT32_MIN ||
        value > static_cast<long long>(UINT32_MAX))
        throw UsageError("not a 32-bit number: '" + text + "'");
    return static_cast<int32_t>(static_cast<uint32_t>(value & 0xFFFFFFFF));
}

void* findSymbol(const char* name) {
    char* value = nullptr;
    SYM_TYPE type = 0;
    if (symFindByName(sysSymTbl, const_cast<char*>(name), &value, &type) != OK)
        return nullptr;
    return value;
}

template <class F>
bool resolve(F& entry, const char* name) {
    entry = reinterpret_cast<F>(findSymbol(name));
    if (entry == nullptr)
        std::cerr << "vokctl: the module does not export " << name << "\n";
    return entry != nullptr;
}

std::string hex(int32_t status) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(status));
    return text;
}

const char* meaning(int32_t status) {
    if (status == VOK_E_FAIL)
        return "the module's own failure";
    if (status < 0)
        return "failure reported by the server";
    return "success";
}

struct Outcome {
    int32_t status;
    std::string report; ///< the line describing the call and its result
};

/// Runs one command; returns the call's status and its report line.
Outcome run(const Entries& vok, const std::vector<std::string>& words) {
    const std::string& command = words[0];
    auto expect = [&](std::size_t count) {
        if (words.size() != count + 1)
            throw UsageError("'" + command + "' takes " + std::to_string(count) + " argument(s)");
    };
    void* slot = nullptr;
    bool hasSlot = true;
    int32_t status;
    std::string call;
    if (command == "open" || command == "create" || command == "get") {
        expect(2);
        int32_t a1 = parseValue(words[1]), a2 = parseValue(words[2]);
        auto fn = command == "open" ? vok.open : command == "create" ? vok.create : vok.get;
        call = std::string(command == "open"     ? "vokOpenStorage"
                           : command == "create" ? "vokCreateStorage"
                                                 : "vokGetConfiguration") +
               "(" + words[1] + ", " + words[2] + ")";
        status = fn(a1, a2, &slot);
    } else if (command == "get-ex") {
        std::u16string server;
        bool named = false;
        std::size_t i = 1;
        if (words.size() > 1 && words[1] == "--server") {
            if (words.size() < 3)
                throw UsageError("--server needs a name");
            server.assign(words[2].begin(), words[2].end());
            named = true;
            i = 3;
        }
        if (words.size() != i + 2)
            throw UsageError("'get-ex' takes [--server NAME] ARG1 ARG2");
        StorageRequest request = {};
        request.size = sizeof(StorageRequest);
        request.mask = VOK_MASK_ARG1 | VOK_MASK_ARG2 | (named ? VOK_MASK_SERVER_NAME : 0u);
        request.arg1 = parseValue(words[i]);
        request.arg2 = parseValue(words[i + 1]);
        request.serverName = named ? server.c_str() : nullptr;
        call = "vokGetConfigurationEx(" + (named ? "server " + words[2] + ", " : "") + words[i] +
               ", " + words[i + 1] + ")";
        status = vok.getEx(&request, &slot);
    } else if (command == "create-config") {
        expect(1);
        int32_t value = parseValue(words[1]);
        call = "vokCreateConfiguration(" + words[1] + ")";
        status = vok.createConfig(value);
        hasSlot = false;
    } else if (command == "init" || command == "finalize") {
        expect(0);
        call = command == "init" ? "vokInitialize()" : "vokFinalize()";
        status = command == "init" ? vok.init() : vok.finalize();
        hasSlot = false;
    } else {
        throw UsageError("unknown command '" + command + "'");
    }
    std::string report = call + " -> " + hex(status) + " (" + meaning(status) + ")";
    if (hasSlot)
        report += std::string(", output slot ") + (slot != nullptr ? "set" : "not set");
    return {status, report};
}

/// Runs a command with everything the module and its servers print during
/// the call collected first, so that output without a final newline (the
/// load-failure line) does not run into the result line.
int32_t runShowingOutput(const Entries& vok, const std::vector<std::string>& words) {
    std::fflush(stdout);
    std::FILE* collected = std::tmpfile();
    int saved = collected != nullptr ? dup(STDOUT_FILENO) : -1;
    if (saved < 0) {
        if (collected != nullptr)
            std::fclose(collected);
        Outcome outcome = run(vok, words);
        std::cout << outcome.report << std::endl;
        return outcome.status;
    }
    dup2(fileno(collected), STDOUT_FILENO);
    auto restore = [&] {
        std::cout.flush();
        std::fflush(stdout);
        dup2(saved, STDOUT_FILENO);
        close(saved);
        std::rewind(collected);
        int c, last = '\n';
        while ((c = std::fgetc(collected)) != EOF)
            std::putchar(last = c);
        if (last != '\n')
            std::putchar('\n');
        std::fclose(collected);
        std::fflush(stdout);
    };
    try {
        Outcome outcome = run(vok, words);
        restore();
        std::cout << outcome.report << std::endl;
        return outcome.status;
    } catch (...) {
        restore();
        throw;
    }
}

std::vector<std::string> splitWords(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

/// The installed target root beside the program (<prefix>/share/vokstub/target),
/// else the build tree's.
std::string defaultRoot() {
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        self[n] = 0;
        std::string dir(self);
        dir.erase(dir.find_last_of('/'));
        std::string installed = dir + "/../share/vokstub/target";
        if (access((installed + "/c/tarva/system").c_str(), F_OK) == 0)
            return installed;
    }
    return VOKCTL_DEFAULT_ROOT;
}

} // namespace

int main(int argc, char** argv) {
    std::string root, traceFlags, module = kDefaultModule, script;
    std::vector<std::string> command;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&](const char* option) -> std::string {
            if (i + 1 >= argc) {
                std::cerr << "vokctl: " << option << " needs a value\n" << kUsage;
                std::exit(2);
            }
            return argv[++i];
        };
        if (!command.empty())
            command.push_back(arg);
        else if (arg == "-h" || arg == "--help") {
            std::cout << kUsage;
            return 0;
        } else if (arg == "--root")
            root = value("--root");
        else if (arg == "--trace-flags")
            traceFlags = value("--trace-flags");
        else if (arg == "--module")
            module = value("--module");
        else if (arg == "--script")
            script = value("--script");
        else if (arg.size() > 1 && arg[0] == '-' && arg != "-") {
            std::cerr << "vokctl: unknown option " << arg << "\n" << kUsage;
            return 2;
        } else
            command.push_back(arg);
    }
    if (command.empty() == script.empty()) {
        std::cerr << "vokctl: give either one COMMAND or --script FILE\n" << kUsage;
        return 2;
    }

    if (!root.empty())
        setenv("VOK_TARGET_ROOT", root.c_str(), 1);
    else if (std::getenv("VOK_TARGET_ROOT") == nullptr)
        setenv("VOK_TARGET_ROOT", defaultRoot().c_str(), 1);
    if (!traceFlags.empty())
        setenv("VOK_TRACE_FLAGS", traceFlags.c_str(), 1);

    if (VxLoadLibraryFromPath(module.c_str(), 0) == 0) {
        std::cerr << "vokctl: cannot load the module " << module << " under "
                  << std::getenv("VOK_TARGET_ROOT")
                  << " (set VOK_LOADER_VERBOSE=1 for the loader's reason)\n";
        return 3;
    }
    Entries vok{};
    if (!resolve(vok.open, "vokOpenStorage") || !resolve(vok.create, "vokCreateStorage") ||
        !resolve(vok.get, "vokGetConfiguration") || !resolve(vok.getEx, "vokGetConfigurationEx") ||
        !resolve(vok.createConfig, "vokCreateConfiguration") ||
        !resolve(vok.init, "vokInitialize") || !resolve(vok.finalize, "vokFinalize"))
        return 3;

    int exitCode = 0;
    try {
        if (!script.empty()) {
            std::ifstream file;
            std::istream* in = &std::cin;
            if (script != "-") {
                file.open(script);
                if (!file) {
                    std::cerr << "vokctl: cannot read " << script << ": " << std::strerror(errno)
                              << "\n";
                    return 2;
                }
                in = &file;
            }
            int lineNumber = 0;
            for (std::string line; std::getline(*in, line);) {
                ++lineNumber;
                std::vector<std::string> words = splitWords(line);
                if (words.empty() || words[0][0] == '#') {
                    if (line.size() > 1 && line[0] == '#' && line[1] == '#')
                        std::cout << line.substr(2) << std::endl;
                    continue;
                }
                try {
                    if (runShowingOutput(vok, words) < 0)
                        exitCode = 1;
                } catch (const UsageError& e) {
                    std::cerr << "vokctl: " << script << ":" << lineNumber << ": " << e.what()
                              << "\n";
                    return 2;
                }
            }
        } else if (runShowingOutput(vok, command) < 0) {
            exitCode = 1;
        }
    } catch (const UsageError& e) {
        std::cerr << "vokctl: " << e.what() << "\nTry 'vokctl --help'.\n";
        return 2;
    } catch (const std::exception& e) {
        // Library exceptions leave the module's entry points.
        std::cerr << "vokctl: the module raised: " << e.what() << "\n";
        return 3;
    }
    return exitCode;
}
