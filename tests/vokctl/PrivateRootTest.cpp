//===- tests/vokctl/PrivateRootTest.cpp - The private root and signals ----===//
//
// PrivateRoot with an ending signal sent at every call that makes or removes
// an entry of the root: just before the call, just after it, and from
// another thread right after the call, before the maker has noted it. Each
// run is a child process, which the signal must end (as it would have
// without the root), with nothing of the root left in its TMPDIR. The program is linked with --wrap
// for the calls the root is made and removed with (mkdtemp, mkdir, symlink,
// unlink, rmdir; see CMakeLists.txt), so that a wrapper sends the signal.
//===----------------------------------------------------------------------===//
#include "PrivateRoot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <pthread.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern "C" {
char* __real_mkdtemp(char* pattern);
int __real_mkdir(const char* path, mode_t mode);
int __real_symlink(const char* target, const char* path);
int __real_unlink(const char* path);
int __real_rmdir(const char* path);
}

namespace {

enum Call { Mkdtemp, Mkdir, Symlink, Unlink, Rmdir, kCalls };
const char* const kCallNames[kCalls] = {"mkdtemp", "mkdir", "symlink", "unlink", "rmdir"};

enum When { Before, After, FromAnotherThread };
const char* const kWhenNames[] = {"just before", "just after", "from another thread just after"};

// The plan of one run: the signal goes at the nth call of a kind, once.
// The calls are counted on every thread, a handler's included.
struct Plan {
    Call call = Mkdtemp;
    unsigned nth = 0;
    When when = Before;
    int signal = 0;
};
Plan g_Plan;
std::atomic<bool> g_Armed{false};
std::atomic<unsigned> g_Counts[kCalls] = {};

void* sendFromHere(void* signal) {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_UNBLOCK, &all, nullptr);
    kill(getpid(), *static_cast<int*>(signal));
    for (;;)
        pause();
}

// Called by the wrappers around each call.
void atCall(Call call, bool after) {
    const unsigned nth = after ? g_Counts[call].load() : ++g_Counts[call];
    if (!g_Armed.load() || g_Plan.call != call || g_Plan.nth != nth)
        return;
    const bool now = after ? g_Plan.when != Before : g_Plan.when == Before;
    if (!now || !g_Armed.exchange(false))
        return;
    if (g_Plan.when == FromAnotherThread) {
        pthread_t thread;
        pthread_create(&thread, nullptr, sendFromHere, &g_Plan.signal);
        // Time for that thread's handler to find the entry made but not
        // yet known to be.
        const struct timespec wait = {0, 50 * 1000 * 1000};
        nanosleep(&wait, nullptr);
        return;
    }
    kill(getpid(), g_Plan.signal);
}

} // namespace

extern "C" char* __wrap_mkdtemp(char* pattern) {
    atCall(Mkdtemp, false);
    char* result = __real_mkdtemp(pattern);
    atCall(Mkdtemp, true);
    return result;
}

extern "C" int __wrap_mkdir(const char* path, mode_t mode) {
    atCall(Mkdir, false);
    const int result = __real_mkdir(path, mode);
    atCall(Mkdir, true);
    return result;
}

extern "C" int __wrap_symlink(const char* target, const char* path) {
    atCall(Symlink, false);
    const int result = __real_symlink(target, path);
    atCall(Symlink, true);
    return result;
}

extern "C" int __wrap_unlink(const char* path) {
    atCall(Unlink, false);
    const int result = __real_unlink(path);
    atCall(Unlink, true);
    return result;
}

extern "C" int __wrap_rmdir(const char* path) {
    atCall(Rmdir, false);
    const int result = __real_rmdir(path);
    atCall(Rmdir, true);
    return result;
}

namespace {

int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
    ::remove(path);
    return 0;
}

std::vector<std::string> namesIn(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..")
                names.push_back(n);
        }
        ::closedir(d);
    }
    return names;
}

class PrivateRootTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* base = std::getenv("TMPDIR");
        if (base != nullptr)
            tmpdir_ = base;
        std::string templ = std::string(base && *base ? base : "/tmp") + "/vok-root-test-XXXXXX";
        ASSERT_NE(::mkdtemp(&templ[0]), nullptr);
        dir_ = templ;
        // A real root with entries at every level, and the module.
        for (const char* d :
             {"/real", "/real/c", "/real/c/tarva", "/real/c/tarva/system", "/tmp"}) {
            ASSERT_EQ(::mkdir((dir_ + d).c_str(), 0755), 0) << d;
        }
        for (const char* f :
             {"/real/a", "/real/b", "/real/c/x", "/real/c/tarva/y",
              "/real/c/tarva/system/vokin.out", "/real/c/tarva/system/alpha.out", "/module.out"}) {
            const int fd = ::open((dir_ + f).c_str(), O_WRONLY | O_CREAT, 0644);
            ASSERT_GE(fd, 0) << f;
            ::close(fd);
        }
    }
    void TearDown() override {
        ::nftw(dir_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
        if (tmpdir_.empty())
            ::unsetenv("TMPDIR");
        else
            ::setenv("TMPDIR", tmpdir_.c_str(), 1);
    }

    /// Stages and removes a root, with TMPDIR set to tmp; whether it was
    /// staged.
    bool stageAndRemove(std::string& problem) {
        ::setenv("TMPDIR", (dir_ + "/tmp").c_str(), 1);
        vokctl::PrivateRoot root;
        return root.stage(dir_ + "/real", dir_ + "/module.out", problem);
    }

    std::string dir_;
    std::string tmpdir_; // TMPDIR as it was
};

// The counts of a run without signals: the calls the sweep visits.
TEST_F(PrivateRootTest, EndingSignalAtEveryCallLeavesNothingBehind) {
    for (std::atomic<unsigned>& c : g_Counts)
        c = 0;
    std::string problem;
    ASSERT_TRUE(stageAndRemove(problem)) << problem;
    ASSERT_TRUE(namesIn(dir_ + "/tmp").empty());
    unsigned counted[kCalls];
    for (int k = 0; k < kCalls; ++k)
        counted[k] = g_Counts[k];
    // The root, three directories, a link for each entry of the real root
    // but the way down, and vokin.out; each removed again.
    EXPECT_EQ(counted[Mkdtemp], 1u);
    EXPECT_EQ(counted[Mkdir], 3u);
    EXPECT_EQ(counted[Symlink], 6u);
    EXPECT_EQ(counted[Unlink], 6u);
    EXPECT_EQ(counted[Rmdir], 4u);

    const int signals[] = {SIGTERM, SIGPIPE, SIGQUIT, SIGUSR1, SIGRTMIN};
    for (int signal : signals) {
        for (int k = 0; k < kCalls; ++k) {
            for (When when : {Before, After, FromAnotherThread}) {
                // A removal is not waited for: another thread's handler
                // removes along with it. One signal stands for all there.
                if (when == FromAnotherThread &&
                    (k == Unlink || k == Rmdir || signal != signals[0]))
                    continue;
                for (unsigned nth = 1; nth <= counted[k]; ++nth) {
                    SCOPED_TRACE(testing::Message()
                                 << "signal " << signal << " " << kWhenNames[when] << " "
                                 << kCallNames[k] << " #" << nth);
                    const pid_t child = ::fork();
                    ASSERT_GE(child, 0);
                    if (child == 0) {
                        const struct rlimit noCore = {0, 0};
                        ::setrlimit(RLIMIT_CORE, &noCore);
                        for (std::atomic<unsigned>& c : g_Counts)
                            c = 0;
                        g_Plan = {static_cast<Call>(k), nth, when, signal};
                        g_Armed = true;
                        std::string ignored;
                        stageAndRemove(ignored);
                        // Another thread's handler may still be ending
                        // the process.
                        for (int n = 0; when == FromAnotherThread && n < 1000; ++n) {
                            const struct timespec nap = {0, 10 * 1000 * 1000};
                            nanosleep(&nap, nullptr);
                        }
                        ::_exit(0); // the signal did not end the run
                    }
                    int status = 0;
                    ASSERT_EQ(::waitpid(child, &status, 0), child);
                    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal)
                        << "status " << status;
                    const std::vector<std::string> left = namesIn(dir_ + "/tmp");
                    EXPECT_TRUE(left.empty()) << "left behind: " << left.front();
                    ::nftw((dir_ + "/tmp").c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
                    ::mkdir((dir_ + "/tmp").c_str(), 0755);
                    if (::testing::Test::HasFailure())
                        return; // one failing run tells enough
                }
            }
        }
    }
}

// A signal that is ignored, or that another handler has, when the root is
// staged keeps that disposition; an ending signal with its default action
// gets the handler that removes the root.
TEST_F(PrivateRootTest, OnlySignalsWithTheirDefaultActionAreTaken) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        struct sigaction ignored {};
        ignored.sa_handler = SIG_IGN;
        ::sigaction(SIGHUP, &ignored, nullptr);
        struct sigaction own {};
        own.sa_handler = [](int) {};
        ::sigaction(SIGUSR2, &own, nullptr);
        int wrong = 0;
        {
            ::setenv("TMPDIR", (dir_ + "/tmp").c_str(), 1);
            vokctl::PrivateRoot root;
            std::string problem;
            if (!root.stage(dir_ + "/real", dir_ + "/module.out", problem))
                wrong |= 1;
            struct sigaction now {};
            ::sigaction(SIGHUP, nullptr, &now);
            wrong |= now.sa_handler != SIG_IGN ? 2 : 0;
            ::sigaction(SIGUSR2, nullptr, &now);
            wrong |= now.sa_handler != own.sa_handler ? 4 : 0;
            ::sigaction(SIGTERM, nullptr, &now);
            wrong |= now.sa_handler == SIG_DFL || now.sa_handler == SIG_IGN ? 8 : 0;
        }
        ::_exit(wrong);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not staged, 2: SIGHUP taken, 4: SIGUSR2 taken, "
                                         "8: SIGTERM not taken";
    EXPECT_TRUE(namesIn(dir_ + "/tmp").empty());
}

} // namespace
