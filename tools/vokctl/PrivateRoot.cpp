//===- PrivateRoot.cpp - A target root whose default module is another ---===//

#include "PrivateRoot.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <pthread.h>
#include <strings.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace vokctl {

namespace {

// The staged root, for the thread that removes it when a signal ends vokctl.
std::mutex g_StagedLock;
std::string g_Staged;

const int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Waits for one of the signals in set (blocked in every thread vokctl
// starts), removes the staged root and lets the signal end the process, so
// that the caller sees 128 + its number.
void removeOnSignal(sigset_t set) {
    int signal = 0;
    while (sigwait(&set, &signal) != 0) {
    }
    {
        std::lock_guard<std::mutex> hold(g_StagedLock);
        if (!g_Staged.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(g_Staged, ignored);
            g_Staged.clear();
        }
    }
    std::signal(signal, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    raise(signal);
    _exit(128 + signal);
}

// From here on SIGINT, SIGTERM and SIGHUP go to a thread of their own, which
// removes the staged root first. A signal ignored on entry (nohup, or SIGINT
// of a background job) stays ignored.
void removeStagedRootOnSignals() {
    static std::once_flag started;
    std::call_once(started, [] {
        sigset_t set;
        sigemptyset(&set);
        for (int signal : kEndingSignals) {
            struct sigaction current {};
            if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler != SIG_IGN)
                sigaddset(&set, signal);
        }
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        std::thread(removeOnSignal, set).detach();
    });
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
    for (const fs::directory_entry& entry : fs::directory_iterator(real, error)) {
        if (sameName(entry.path(), skip)) {
            skipped = entry.path();
            continue;
        }
        fs::create_symlink(entry.path(), mirror / entry.path().filename(), error);
        if (error)
            break;
    }
    return skipped;
}

} // namespace

PrivateRoot::~PrivateRoot() {
    if (!m_path.empty()) {
        std::lock_guard<std::mutex> hold(g_StagedLock);
        std::error_code ignored;
        fs::remove_all(m_path, ignored); // removes the links, not what they point to
        g_Staged.clear();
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
    const char* tmp = std::getenv("TMPDIR");
    const std::string tmpDir = tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp";
    std::string pattern = tmpDir + "/vokctl-root-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    removeStagedRootOnSignals();
    {
        // Held while the directory is made, so that a signal finds it named.
        std::lock_guard<std::mutex> hold(g_StagedLock);
        if (mkdtemp(name.data()) == nullptr) {
            problem =
                "cannot stage a private target root in " + tmpDir + ": " + std::strerror(errno);
            return false;
        }
        m_path = name.data();
        g_Staged = m_path;
    }

    // Mirror the root level by level down to the module directory.
    fs::path real = fs::absolute(realRoot, error);
    fs::path mirror = m_path;
    for (const char* level : {"c", "tarva", "system"}) {
        fs::path next = linkAllBut(real, mirror, level, error);
        if (!error)
            fs::create_directory(mirror / level, error);
        if (error)
            break;
        real = next.empty() ? real / level : next;
        mirror /= level;
    }
    if (!error)
        linkAllBut(real, mirror, "vokin.out", error);
    if (!error)
        fs::create_symlink(target, mirror / "vokin.out", error);
    if (error) {
        problem = "cannot stage a private target root in " + m_path + ": " + error.message();
        return false;
    }
    return true;
}

} // namespace vokctl
