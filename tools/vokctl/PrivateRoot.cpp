//===- PrivateRoot.cpp - A target root whose default module is another ---===//
//
// Every entry of the private root (its directory, the links, the three
// directories down to c/tarva/system) is recorded before it is made, in a
// list that a signal handler can walk with async-signal-safe calls alone.
// So whatever signal ends vokctl, and whenever it comes (while the root is
// made, used or removed), the handler removes what was made and lets the
// signal end the process as it would have: the caller sees 128 + its
// number.
//
// A task that makes an entry blocks the ending signals for the one call
// that makes it, so that a handler on its own thread always finds the
// entry settled. A handler on another thread waits for an entry under way
// (at most kSettleWaits naps: the maker holds no lock of ours and no lock of
// the C library, only that one call), and from the moment a handler runs no
// new entry is made.
//===----------------------------------------------------------------------===//

#include "PrivateRoot.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <strings.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace vokctl {

namespace {

/// What is known of an entry.
enum State : int {
    kMaking, ///< the call that makes it is under way
    kMade,   ///< it is there, to be removed
    kFailed, ///< it was not made
    kGone    ///< removed
};

/// One entry of the private root. A node is filled in before it is
/// published and then changes only in state. Nodes are never freed: a
/// handler on another thread may be walking them at any time.
struct Entry {
    std::unique_ptr<char[]> path; // for the root, mkdtemp's template until made
    bool directory = false;
    std::atomic<int> state{kMaking};
    std::atomic<Entry*> next{nullptr}; // the entry made before this one (retiring links on)
};

// The entries, newest first: removing them in this order takes the contents
// of a directory before the directory.
std::atomic<Entry*> g_Newest{nullptr};
// The entries of roots already removed, kept reachable (see Entry).
Entry* g_Retired = nullptr;
// Set by the first handler that runs: no entry is made after it.
std::atomic<bool> g_Ending{false};

static_assert(std::atomic<Entry*>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
                  std::atomic<bool>::is_always_lock_free,
              "the signal handler reads these");

/// How long a handler waits for an entry another thread is making: naps of
/// 1 ms.
const int kSettleWaits = 2000;

/// The signals whose default action ends the process; SIGKILL and SIGSTOP
/// cannot be caught.
std::vector<int> endingSignals() {
    std::vector<int> signals = {SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
                                SIGFPE,  SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
                                SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS};
#ifdef SIGSTKFLT
    signals.push_back(SIGSTKFLT);
#endif
#ifdef SIGIO
    signals.push_back(SIGIO);
#endif
#ifdef SIGPWR
    signals.push_back(SIGPWR);
#endif
#ifdef SIGRTMIN
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s)
        signals.push_back(s);
#endif
    return signals;
}

// The ending signals this process catches, blocked while an entry is made.
sigset_t g_Caught;

/// Removes every entry that is there, newest first. Async-signal-safe.
void removeEntries() {
    for (Entry* e = g_Newest.load(); e != nullptr; e = e->next.load()) {
        int state = e->state.load();
        for (int n = 0; state == kMaking && n < kSettleWaits; ++n) {
            const struct timespec nap = {0, 1000000};
            nanosleep(&nap, nullptr);
            state = e->state.load();
        }
        if (state == kFailed || state == kGone)
            continue;
        // Made, or still under way after the wait: removing what is not
        // there fails harmlessly.
        if (e->directory)
            rmdir(e->path.get());
        else
            unlink(e->path.get());
        e->state.store(kGone);
    }
}

extern "C" void removeOnSignal(int signal) {
    const int saved = errno;
    g_Ending.store(true);
    removeEntries();
    // End as the signal would have: by default, once this handler returns
    // (the signal is blocked until then).
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    sigaction(signal, &byDefault, nullptr);
    raise(signal);
    errno = saved;
}

extern "C" void removeOnExit() {
    removeEntries();
}

/// From the first staging on, every ending signal that has its default
/// action runs removeOnSignal first. A signal ignored on entry (nohup, or
/// SIGINT of a background job) stays ignored, and one that another handler
/// took (a sanitizer's) keeps it. An exit() from inside a call removes the
/// root too.
void catchEndingSignals() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        const std::vector<int> signals = endingSignals();
        sigemptyset(&g_Caught);
        for (int signal : signals)
            sigaddset(&g_Caught, signal);
        struct sigaction handler {};
        handler.sa_handler = removeOnSignal;
        handler.sa_mask = g_Caught; // one removal at a time
        handler.sa_flags = SA_RESTART;
        for (int signal : signals) {
            struct sigaction current {};
            if (sigaction(signal, nullptr, &current) != 0 || current.sa_handler != SIG_DFL ||
                (current.sa_flags & SA_SIGINFO) != 0) {
                sigdelset(&g_Caught, signal);
                continue;
            }
            if (sigaction(signal, &handler, nullptr) != 0)
                sigdelset(&g_Caught, signal);
        }
        std::atexit(removeOnExit);
    });
}

/// How long a task that would make an entry waits once a handler on
/// another thread has begun: naps of 10 ms. The handler ends the process
/// well within it.
const int kEndingWaits = 1000;

/// Records an entry at path and makes it with make(path), which answers 0
/// or an error number, with the caught signals blocked for that call.
/// Returns the error number (0 when made). Once a handler has begun,
/// nothing is made: the task waits for the signal to end the process (and,
/// should it not, answers EINTR).
template <class Make>
int makeEntry(const std::string& path, bool directory, Make make) {
    Entry* e = new Entry;
    e->path.reset(new char[path.size() + 1]);
    std::memcpy(e->path.get(), path.c_str(), path.size() + 1);
    e->directory = directory;
    e->next.store(g_Newest.load());
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &g_Caught, &before);
    g_Newest.store(e);
    const bool ending = g_Ending.load();
    const int error = ending ? EINTR : make(e->path.get());
    e->state.store(error == 0 ? kMade : kFailed);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    for (int n = 0; ending && n < kEndingWaits; ++n) {
        const struct timespec nap = {0, 10000000};
        nanosleep(&nap, nullptr);
    }
    return error;
}

int makeLink(const fs::path& target, const fs::path& link) {
    return makeEntry(link.string(), false, [&target](const char* path) {
        return symlink(target.c_str(), path) == 0 ? 0 : errno;
    });
}

int makeDirectory(const fs::path& directory) {
    return makeEntry(directory.string(), true,
                     [](const char* path) { return mkdir(path, 0700) == 0 ? 0 : errno; });
}

bool sameName(const fs::path& a, const char* b) {
    return strcasecmp(a.filename().c_str(), b) == 0;
}

// Links every entry of real into mirror except the one named skip (ignoring
// case, as the loader does); returns the real entry named skip, or empty.
fs::path linkAllBut(const fs::path& real, const fs::path& mirror, const char* skip,
                    std::error_code& error) {
    fs::path skipped;
    if (!fs::is_directory(real, error)) {
        error.clear();
        return skipped;
    }
    std::vector<fs::path> entries;
    for (const fs::directory_entry& entry : fs::directory_iterator(real, error))
        entries.push_back(entry.path());
    for (const fs::path& entry : entries) {
        if (error)
            break;
        if (sameName(entry, skip)) {
            skipped = entry;
            continue;
        }
        if (const int e = makeLink(entry, mirror / entry.filename()))
            error = std::error_code(e, std::generic_category());
    }
    return skipped;
}

} // namespace

PrivateRoot::~PrivateRoot() {
    if (!m_recorded)
        return;
    removeEntries(); // the links, not what they point to
    // Retire the list, kept reachable behind the older ones.
    Entry* newest = g_Newest.exchange(nullptr);
    if (newest != nullptr) {
        Entry* oldest = newest;
        while (oldest->next.load() != nullptr)
            oldest = oldest->next.load();
        oldest->next.store(g_Retired);
        g_Retired = newest;
    }
}

bool PrivateRoot::stage(const std::string& realRoot, const std::string& module,
                        std::string& problem) {
    std::error_code error;
    const fs::path target = fs::absolute(module, error);
    if (error || !fs::is_regular_file(target, error)) {
        problem = "no module file " + module;
        return false;
    }
    if (g_Newest.load() != nullptr) {
        problem = "a private target root is staged already";
        return false;
    }
    const char* tmp = std::getenv("TMPDIR");
    const std::string tmpDir = tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp";
    catchEndingSignals();
    m_recorded = true;
    const int rootError = makeEntry(tmpDir + "/vokctl-root-XXXXXX", true, [](char* pattern) {
        return mkdtemp(pattern) != nullptr ? 0 : errno;
    });
    if (rootError != 0) {
        problem =
            "cannot stage a private target root in " + tmpDir + ": " + std::strerror(rootError);
        return false;
    }
    m_path = g_Newest.load()->path.get(); // the name mkdtemp made

    // Mirror the root level by level down to the module directory.
    fs::path real = fs::absolute(realRoot, error);
    fs::path mirror = m_path;
    for (const char* level : {"c", "tarva", "system"}) {
        fs::path next = linkAllBut(real, mirror, level, error);
        if (!error) {
            if (const int e = makeDirectory(mirror / level))
                error = std::error_code(e, std::generic_category());
        }
        if (error)
            break;
        real = next.empty() ? real / level : next;
        mirror /= level;
    }
    if (!error)
        linkAllBut(real, mirror, "vokin.out", error);
    if (!error) {
        if (const int e = makeLink(target, mirror / "vokin.out"))
            error = std::error_code(e, std::generic_category());
    }
    if (error) {
        problem = "cannot stage a private target root in " + m_path + ": " + error.message();
        return false;
    }
    return true;
}

} // namespace vokctl
