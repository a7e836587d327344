//===- tests/files/FaultSweep.h - Every file call of an operation failed --===//
//
// The sweep: an operation runs once without faults to count its file calls,
// then once more for every call and each of EIO, ENOSPC, EACCES and EINTR,
// and with a short transfer for each read and write; each of these faults
// once for that call alone, and once staying for every later call of its
// kind (a device that stays broken, a signal that keeps coming). A fault
// that stays must not be retried without end. After each run the
// caller's check sees what the operation answered and what the test's
// directory holds; the sweep itself checks that no descriptor was left open
// and, after a failure, that the same call made again without faults gives
// the clean run's answer and directory.
//===----------------------------------------------------------------------===//
#ifndef VOK_TESTS_FILES_FAULTSWEEP_H
#define VOK_TESTS_FILES_FAULTSWEEP_H

#include "FileFaults.h"
#include "Raised.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vok_test {

/// What a directory holds: each entry's path below it, mapped to "/" for a
/// directory and to the bytes of a file.
using Tree = std::map<std::string, std::string>;

inline void readTree(const std::string& root, const std::string& below, Tree& tree) {
    DIR* dir = ::opendir((below.empty() ? root : root + "/" + below).c_str());
    if (dir == nullptr) {
        return;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string n = entry->d_name;
        if (n != "." && n != "..") {
            names.push_back(n);
        }
    }
    ::closedir(dir);
    for (const std::string& n : names) {
        const std::string rel = below.empty() ? n : below + "/" + n;
        struct stat info;
        if (::lstat((root + "/" + rel).c_str(), &info) != 0) {
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            tree[rel] = "/";
            readTree(root, rel, tree);
        } else {
            std::string bytes;
            const int fd = ::open((root + "/" + rel).c_str(), O_RDONLY);
            char buffer[4096];
            ssize_t got;
            while (fd >= 0 && (got = ::read(fd, buffer, sizeof buffer)) > 0) {
                bytes.append(buffer, static_cast<std::size_t>(got));
            }
            if (fd >= 0) {
                ::close(fd);
            }
            tree[rel] = bytes;
        }
    }
}

inline Tree treeOf(const std::string& root) {
    Tree tree;
    readTree(root, "", tree);
    return tree;
}

/// The tree in a line: names with sizes, for failure messages.
inline std::string describe(const Tree& tree) {
    std::string text = "{";
    for (const auto& e : tree) {
        text +=
            " " + e.first + (e.second == "/" ? "/" : "(" + std::to_string(e.second.size()) + ")");
    }
    return text + " }";
}

/// The descriptors open in the process.
inline std::set<int> openDescriptors() {
    std::set<int> fds;
    for (int fd = 0; fd < 1024; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1) {
            fds.insert(fd);
        }
    }
    return fds;
}

/// What one run of an operation answered.
struct Answer {
    Raised raised;        ///< the exception, typeid(Nothing) when none
    int error = 0;        ///< errno right after the operation
    std::string leftover; ///< a name the operation reported as left behind
    long value = 0;       ///< a result the operation returned, if any
    Tree tree;            ///< the test directory afterwards
    bool raisedAny() const { return raised.type != typeid(Nothing); }
};

/// The faults of the sweep for the calls counted in a clean run: each once
/// for one call, then each staying from that call on.
inline std::vector<FileFault> sweepFaults(const FileFaults& counted) {
    std::vector<FileFault> faults;
    for (unsigned times : {1u, kStays}) {
        for (int k = 0; k < kFileCallKinds; ++k) {
            const CallKind kind = static_cast<CallKind>(k);
            for (unsigned n = 1; n <= counted.count(kind); ++n) {
                for (int error : {EIO, ENOSPC, EACCES, EINTR}) {
                    faults.push_back({kind, n, error, FileFault::Fail, times});
                }
                if (kind == CallKind::Read || kind == CallKind::Write) {
                    faults.push_back({kind, n, 0, FileFault::OneLess, times});
                    faults.push_back({kind, n, 0, FileFault::Half, times});
                }
            }
        }
    }
    return faults;
}

/// The kinds of call that are made again when a signal interrupts them.
inline bool retriedOnInterrupt(CallKind kind) {
    return kind == CallKind::Open || kind == CallKind::Read || kind == CallKind::Write ||
           kind == CallKind::Ftruncate || kind == CallKind::Sync;
}

/// One operation to sweep. prepare builds the directory's contents (and may
/// open files the operation uses) without faults; act makes the operation
/// under the seam and fills in value and leftover; observe notes what else
/// a check needs right after a run; check judges a run, the fault being null
/// for the clean one; finish releases what prepare opened. After a failed
/// run, act is made once more without faults before finish.
struct Sweep {
    std::string root;
    std::function<void()> prepare;
    std::function<void(Answer&)> act;
    std::function<void(const Answer&, const FileFault*)> check;
    std::function<void()> observe = [] {};
    std::function<void()> finish = [] {};
    bool retry = true;
};

/// Removes everything inside root.
inline void emptyDirectory(const std::string& root) {
    const Tree tree = treeOf(root);
    for (auto it = tree.rbegin(); it != tree.rend(); ++it) {
        const std::string path = root + "/" + it->first;
        ::chmod(path.c_str(), 0700);
        if (::remove(path.c_str()) != 0) {
            ADD_FAILURE() << "cannot remove " << path;
        }
    }
}

/// Whether text names the path that ends with "/" + relative, as a whole
/// name: followed by its end, ";" or a space.
inline bool namesPath(const std::string& text, const std::string& relative) {
    const std::string tail = "/" + relative;
    for (std::size_t at = text.find(tail); at != std::string::npos; at = text.find(tail, at + 1)) {
        const std::size_t end = at + tail.size();
        if (end == text.size() || text[end] == ';' || text[end] == ' ') {
            return true;
        }
    }
    return false;
}

/// The tree without the files the answer reports as left behind (in the
/// exception's message or as the leftover).
inline Tree withoutNamed(Tree tree, const Answer& a) {
    for (auto it = tree.begin(); it != tree.end();) {
        const bool named = namesPath(a.leftover, it->first) ||
                           (a.raised.what.find("left at") != std::string::npos &&
                            namesPath(a.raised.what, it->first));
        it = named && it->second != "/" ? tree.erase(it) : std::next(it);
    }
    return tree;
}

/// Runs the sweep; returns the number of faulted runs.
inline unsigned runSweep(Sweep& s) {
    auto actArmed = [&s](Answer& a, std::vector<FileFault> plan, unsigned* applied,
                         std::vector<FileFault>* counted) {
        FileFaults faults(plan);
        a.raised = raisedBy([&] { s.act(a); });
        a.error = errno;
        if (applied != nullptr) {
            *applied = faults.applied();
        }
        if (counted != nullptr) {
            *counted = sweepFaults(faults);
        }
    };
    auto observe = [&s](Answer& a) {
        s.observe();
        a.tree = treeOf(s.root);
    };

    // The clean run, counting the calls.
    std::vector<FileFault> faults;
    Answer clean;
    emptyDirectory(s.root);
    const std::set<int> fdsBefore = openDescriptors();
    s.prepare();
    actArmed(clean, {}, nullptr, &faults);
    observe(clean);
    {
        SCOPED_TRACE("without faults");
        s.check(clean, nullptr);
    }
    s.finish();
    EXPECT_FALSE(faults.empty()) << "the operation made no file call";

    unsigned runs = 0;
    for (const FileFault& fault : faults) {
        SCOPED_TRACE(fault.describe());
        emptyDirectory(s.root);
        const std::set<int> fds = openDescriptors();
        s.prepare();
        Answer a;
        unsigned applied = 0;
        actArmed(a, {fault}, &applied, nullptr);
        observe(a);
        if (applied == 0) {
            s.finish();
            continue; // the call was not made this time, or cannot be shortened
        }
        ++runs;
        if (fault.error == EINTR && retriedOnInterrupt(fault.call) && !fault.stays()) {
            EXPECT_EQ(a.raised.type, clean.raised.type)
                << "an interrupted " << nameOf(fault.call) << " is made again: " << a.raised.what;
        }
        if (fault.stays()) {
            EXPECT_LT(applied, kStays)
                << "a " << nameOf(fault.call) << " that kept failing was made again without end";
        }
        s.check(a, &fault);
        if (a.raisedAny() && s.retry) {
            SCOPED_TRACE("the retry without faults");
            Answer again;
            actArmed(again, {}, nullptr, nullptr);
            observe(again);
            EXPECT_EQ(again.raised.type, clean.raised.type) << again.raised.what;
            // What the failed run told the caller it left behind is the
            // caller's; the rest is as after a clean run.
            const Tree rest = withoutNamed(again.tree, a);
            EXPECT_EQ(describe(rest), describe(clean.tree));
            EXPECT_TRUE(rest == clean.tree) << "the retry's directory differs";
        }
        s.finish();
        EXPECT_EQ(openDescriptors(), fds) << "a descriptor was left open";
        if (::testing::Test::HasFailure()) {
            break; // one failing run tells enough
        }
    }
    EXPECT_EQ(openDescriptors(), fdsBefore);
    return runs;
}

/// Whether the exception's answer tells the truth about the fault: for an
/// error, the exception carries its number (an OSException's whatcode, or
/// errno for a class without one); a short transfer has no number.
inline ::testing::AssertionResult tellsTheFault(const Answer& a, const FileFault& fault) {
    if (fault.transfer != FileFault::Fail) {
        return ::testing::AssertionSuccess();
    }
    const int told = a.raised.osCode != -1 ? a.raised.osCode : a.error;
    if (told == fault.error) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "the answer tells error " << told << ", the call failed with " << fault.error << " ("
           << a.raised.what << ")";
}

/// Whether the tree is one of the allowed ones, once the names the answer
/// reports as left behind are taken out.
inline ::testing::AssertionResult isOneOf(const Answer& a, const std::vector<Tree>& allowed) {
    const Tree tree = withoutNamed(a.tree, a);
    for (const Tree& t : allowed) {
        if (t == tree) {
            return ::testing::AssertionSuccess();
        }
    }
    std::string text = "the directory holds " + describe(tree) + ", allowed:";
    for (const Tree& t : allowed) {
        text += " " + describe(t);
    }
    return ::testing::AssertionFailure() << text;
}

} // namespace vok_test

#endif // VOK_TESTS_FILES_FAULTSWEEP_H
