//===- tests/files/PathFaultSweepTest.cpp - Path operations under faults --===//
//
// Each file operation of Path with every one of its file calls failed in
// turn (FaultSweep.h). A run either succeeds and has done all of its work,
// or raises a documented exception that carries the failing call's error
// number and leaves the directory in one of the states the operation's
// contract allows; nothing is left open, nothing is left under a name the
// answer does not tell, and the same call made again succeeds.
//===----------------------------------------------------------------------===//
#include "osdep/path.h"

#include "Exception.h"
#include "FaultSweep.h"
#include "FileFaults.h"
#include "Raised.h"
#include "TempDir.h"
#include "osdep/BinaryFile.h"
#include "osdep/TargetBranches.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <string>
#include <typeindex>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using ka::tov::WideString;
using ka::tov::osdep::Path;
using ka::tov::osdep::PosixError;
using vok_test::Answer;
using vok_test::CallKind;
using vok_test::FileFault;
using vok_test::FileFaults;
using vok_test::Tree;
using vok_test::wide;
using vok_test::writeFile;
namespace ex = ka::tov::exception;

constexpr bool kTargetVolume = KA_TOV_TARGET_BRANCHES != 0;

const std::string kOld = vok_test::pattern(5000).substr(0, 4999) + "o";
const std::string kNew = vok_test::pattern(10000);

class PathFaultSweepTest : public vok_test::TempDirTest {
protected:
    /// What an operation may answer and leave.
    struct Contract {
        Tree done;                                         ///< the directory after success
        std::vector<Tree> failed;                          ///< the directories a failure may leave
        std::set<std::type_index> raises;                  ///< the exceptions a failure may raise
        std::type_index clean = typeid(vok_test::Nothing); ///< the fault-free answer
        /// The directory a failure leaves (named files out) when a replaced
        /// destination moved aside could not be put back.
        std::vector<Tree> replacedLeftAside = {};
    };

    /// Whether each file the answer names as left behind holds what the
    /// answer says it is: the replaced file (and the leftover of a finished
    /// move or copy) the old destination's bytes, the copy the source's, the
    /// partial copy a beginning of them.
    ::testing::AssertionResult leftBehindHolds(const Answer& a) const {
        std::vector<std::pair<std::string, std::string>> named; // path, what
        if (!a.leftover.empty()) {
            named.emplace_back(a.leftover, "the replaced file");
        }
        const std::string& m = a.raised.what;
        const std::string marker = " is left at ";
        for (std::size_t at = m.find(marker); at != std::string::npos;
             at = m.find(marker, at + 1)) {
            const std::size_t begin = at + marker.size();
            const std::size_t end = std::min(m.find(';', begin), m.size());
            const std::size_t clause = m.rfind("; ", at);
            const std::size_t whatBegin = clause == std::string::npos ? 0 : clause + 2;
            named.emplace_back(m.substr(begin, end - begin), m.substr(whatBegin, at - whatBegin));
        }
        for (const auto& n : named) {
            const std::string bytes = vok_test::readFile(n.first);
            const bool holds = n.second == "the replaced file" ? bytes == kOld
                               : n.second == "the copy"        ? bytes == kNew
                               : n.second == "the partial copy"
                                   ? kNew.compare(0, bytes.size(), bytes) == 0
                                   : false;
            if (!holds) {
                return ::testing::AssertionFailure()
                       << n.second << " named " << n.first << " holds " << bytes.size()
                       << " bytes that are not what it is said to be (" << m << ")";
            }
        }
        return ::testing::AssertionSuccess();
    }

    void sweep(
        std::function<void()> prepare, std::function<void(Answer&)> act, const Contract& contract,
        std::function<void(const Answer&)> alsoCheck = [](const Answer&) {}) {
        vok_test::Sweep s;
        s.root = root_;
        s.prepare = [this, prepare] {
            ASSERT_EQ(::chdir(root_.c_str()), 0);
            prepare();
        };
        s.act = act;
        s.check = [this, &contract, alsoCheck](const Answer& a, const FileFault* fault) {
            alsoCheck(a);
            EXPECT_TRUE(leftBehindHolds(a));
            if (fault == nullptr) {
                EXPECT_EQ(a.raised.type, contract.clean) << a.raised.what;
                EXPECT_TRUE(vok_test::isOneOf(a, {contract.done}));
                EXPECT_TRUE(a.leftover.empty()) << a.leftover;
                return;
            }
            if (!a.raisedAny() || a.raised.type == contract.clean) {
                // Done, as without the fault: all of it.
                EXPECT_TRUE(vok_test::isOneOf(a, {contract.done}));
                return;
            }
            EXPECT_EQ(contract.raises.count(a.raised.type), 1u)
                << "undocumented exception: " << a.raised.what;
            EXPECT_TRUE(vok_test::tellsTheFault(a, *fault));
            const bool aside =
                a.raised.what.find("the replaced file is left at") != std::string::npos;
            EXPECT_TRUE(vok_test::isOneOf(a, aside ? contract.replacedLeftAside : contract.failed));
        };
        s.observe = [this] {
            char cwd[4096];
            cwdAfter_ = ::getcwd(cwd, sizeof cwd) != nullptr ? cwd : "";
        };
        s.finish = [this] { ASSERT_EQ(::chdir(root_.c_str()), 0); };
        EXPECT_GT(vok_test::runSweep(s), 0u);
    }

    std::string cwdAfter_; ///< the current directory right after a run

    void file(const std::string& name, const std::string& bytes) { writeFile(at(name), bytes); }
    void dir(const std::string& name) { ASSERT_EQ(::mkdir(at(name).c_str(), 0755), 0); }
};

const std::set<std::type_index> kCopyRaises = {typeid(PosixError), typeid(ex::FileReadFailed),
                                               typeid(ex::FileWriteFailed)};

TEST_F(PathFaultSweepTest, CopyFileOntoNothing) {
    sweep([&] { file("src", kNew); },
          [&](Answer& a) {
              a.leftover = vok_test::narrow(Path::copyFile(wideAt("src"), wideAt("dst"), false));
          },
          {{{"src", kNew}, {"dst", kNew}}, {{{"src", kNew}}}, kCopyRaises});
}

TEST_F(PathFaultSweepTest, CopyFileOverAnExistingFile) {
    sweep(
        [&] {
            file("src", kNew);
            file("dst", kOld);
        },
        [&](Answer& a) {
            a.leftover = vok_test::narrow(Path::copyFile(wideAt("src"), wideAt("dst"), true));
        },
        {{{"src", kNew}, {"dst", kNew}},
         {{{"src", kNew}, {"dst", kOld}}},
         kCopyRaises,
         typeid(vok_test::Nothing),
         {{{"src", kNew}}}});
}

TEST_F(PathFaultSweepTest, CopyFileOntoItself) {
    sweep([&] { file("src", kNew); },
          [&](Answer& a) {
              a.leftover = vok_test::narrow(Path::copyFile(wideAt("src"), wideAt("src"), true));
          },
          {{{"src", kNew}}, {{{"src", kNew}}}, {typeid(PosixError)}, typeid(ex::InvalidArgument)});
}

const std::set<std::type_index> kMoveRaises = {typeid(PosixError)};

TEST_F(PathFaultSweepTest, MoveFile) {
    sweep([&] { file("src", kNew); },
          [&](Answer& a) {
              a.leftover = vok_test::narrow(Path::moveFile(wideAt("src"), wideAt("dst")));
          },
          {{{"dst", kNew}}, {{{"src", kNew}}}, kMoveRaises});
}

TEST_F(PathFaultSweepTest, MoveFileOverAnExistingFile) {
    sweep(
        [&] {
            file("src", kNew);
            file("dst", kOld);
        },
        [&](Answer& a) {
            a.leftover = vok_test::narrow(Path::moveFile(wideAt("src"), wideAt("dst")));
        },
        {{{"dst", kNew}},
         {{{"src", kNew}, {"dst", kOld}}},
         kMoveRaises,
         typeid(vok_test::Nothing),
         {{{"src", kNew}}}});
}

TEST_F(PathFaultSweepTest, MoveFileOntoItself) {
    sweep([&] { file("src", kNew); },
          [&](Answer& a) {
              a.leftover = vok_test::narrow(Path::moveFile(wideAt("src"), wideAt("src")));
          },
          {{{"src", kNew}}, {{{"src", kNew}}}, kMoveRaises});
}

TEST_F(PathFaultSweepTest, MoveFileAcrossDirectories) {
    sweep(
        [&] {
            dir("a");
            dir("b");
            file("a/src", kNew);
            file("b/dst", kOld);
        },
        [&](Answer& a) {
            a.leftover = vok_test::narrow(Path::moveFile(wideAt("a/src"), wideAt("b/dst")));
        },
        {{{"a", "/"}, {"b", "/"}, {"b/dst", kNew}},
         {{{"a", "/"}, {"a/src", kNew}, {"b", "/"}, {"b/dst", kOld}}},
         kMoveRaises,
         typeid(vok_test::Nothing),
         {{{"a", "/"}, {"a/src", kNew}, {"b", "/"}}}});
}

TEST_F(PathFaultSweepTest, CreateDirectory) {
    sweep([] {},
          [&](Answer&) {
              const WideString path = wideAt("new");
              Path::createDirectory(path.c_str());
          },
          {{{"new", "/"}}, {{}}, {typeid(PosixError), typeid(ex::AccessDenied)}});
}

// A chain is left as far as it was made; the retry makes the rest.
TEST_F(PathFaultSweepTest, CreateDirectories) {
    sweep([&] { dir("a"); },
          [&](Answer&) {
              const WideString path = wideAt("a/b/c/file.cfg");
              Path::createDirectories(path.c_str());
          },
          {{{"a", "/"}, {"a/b", "/"}, {"a/b/c", "/"}},
           {{{"a", "/"}}, {{"a", "/"}, {"a/b", "/"}}},
           {typeid(PosixError), typeid(ex::AccessDenied)}});
}

TEST_F(PathFaultSweepTest, RemoveFile) {
    sweep([&] { file("f", kOld); }, [&](Answer&) { Path::removeFile(wideAt("f")); },
          {{}, {{{"f", kOld}}}, {typeid(PosixError)}});
}

TEST_F(PathFaultSweepTest, RemoveDirectory) {
    sweep([&] { dir("d"); },
          [&](Answer&) {
              const WideString path = wideAt("d");
              Path::removeDirectory(path.c_str());
          },
          {{}, {{{"d", "/"}}}, {typeid(PosixError), typeid(ex::AccessDenied)}});
}

// On success the current directory is the new one and the old one is
// returned; on failure it is still the old one.
TEST_F(PathFaultSweepTest, ChangeDirectory) {
    std::string previous;
    sweep([&] { dir("d"); },
          [&](Answer& a) {
              (void)a;
              previous = vok_test::narrow(Path::changeDirectory(wideAt("d")));
          },
          {{{"d", "/"}}, {{{"d", "/"}}}, {typeid(PosixError)}},
          [&](const Answer& a) {
              if (a.raisedAny()) {
                  EXPECT_EQ(cwdAfter_, root_);
              } else {
                  EXPECT_EQ(cwdAfter_, at("d"));
                  EXPECT_EQ(previous, root_);
              }
          });
}

// --- The aside names of a move that replaces a file --------------------

// A destination moved aside that cannot be removed afterwards does not make
// the finished move a failure: the move answers normally and names the
// file left behind.
TEST_F(PathFaultSweepTest, MoveThatCannotRemoveTheReplacedFileSucceedsAndNamesIt) {
    file("src", kNew);
    file("dst", kOld);
    WideString left;
    vok_test::Raised r;
    {
        FileFaults faults({{CallKind::Unlink, 1, EIO}});
        r = vok_test::raisedBy([&] { left = Path::moveFile(wideAt("src"), wideAt("dst")); });
    }
    EXPECT_EQ(r.type, typeid(vok_test::Nothing)) << r.what;
    EXPECT_TRUE(vok_test::holds(at("dst"), kNew));
    EXPECT_FALSE(vok_test::exists(at("src")));
    if (kTargetVolume) {
        EXPECT_EQ(vok_test::narrow(left), at("dst.~1"));
        EXPECT_TRUE(vok_test::holds(at("dst.~1"), kOld));
    } else {
        EXPECT_TRUE(left.empty()); // rename replaces in one step
    }
}

// The source cannot move in and the destination cannot be put back: the
// exception carries the first failure's number and names where the old
// destination now is.
TEST_F(PathFaultSweepTest, FailedPutBackNamesTheAsideFile) {
    if (!kTargetVolume) {
        GTEST_SKIP() << "a host's rename replaces in one step; nothing goes aside";
    }
    file("src", kNew);
    file("dst", kOld);
    vok_test::Raised r;
    {
        FileFaults faults({{CallKind::Rename, 2, EIO}, {CallKind::Rename, 3, EACCES}});
        r = vok_test::raisedBy([&] { Path::moveFile(wideAt("src"), wideAt("dst")); });
    }
    EXPECT_EQ(r.type, typeid(PosixError));
    EXPECT_EQ(r.line, 766);
    EXPECT_EQ(r.osCode, EIO);
    EXPECT_NE(r.what.find(at("dst.~1")), std::string::npos) << r.what;
    EXPECT_TRUE(vok_test::holds(at("dst.~1"), kOld));
    EXPECT_TRUE(vok_test::holds(at("src"), kNew));
}

// However many aside names earlier moves left taken, the next free one is
// used; the taken ones are left as they are.
TEST_F(PathFaultSweepTest, MoveUsesAFreeAsideNameHoweverManyAreTaken) {
    file("src", kNew);
    file("dst", kOld);
    for (int k = 1; k <= 120; ++k) {
        file("dst.~" + std::to_string(k), "taken");
    }
    const vok_test::Raised r =
        vok_test::raisedBy([&] { Path::moveFile(wideAt("src"), wideAt("dst")); });
    EXPECT_EQ(r.type, typeid(vok_test::Nothing)) << r.what;
    EXPECT_TRUE(vok_test::holds(at("dst"), kNew));
    EXPECT_FALSE(vok_test::exists(at("src")));
    EXPECT_FALSE(vok_test::exists(at("dst.~121")));
    EXPECT_TRUE(vok_test::holds(at("dst.~120"), "taken"));
}

// --- What a copy checks before it takes the destination's name ----------

// A copy takes the destination's name only once it is closed without error
// (a write error that shows only at close, as on NFS or with quotas) and,
// where it replaces a file, once it is on the medium: the old destination is
// never given up for a copy that may be incomplete. A device written in
// place reports its close too.
TEST_F(PathFaultSweepTest, CopyIsClosedAndSyncedBeforeItTakesTheName) {
    struct Case {
        const char* name;
        bool existing;     // the destination is there before
        FileFault fault;   // none when nth is 0
        std::int32_t line; // of the PosixError raised; 0 for success
        unsigned syncs;    // sync calls made
    } cases[] = {
        {"over a file, close fails", true, {CallKind::Close, 1, EIO}, 230, 1},
        {"over a file, sync fails", true, {CallKind::Sync, 1, EIO}, 177, 1},
        {"over a file, sync interrupted for good",
         true,
         {CallKind::Sync, 1, EINTR, FileFault::Fail, vok_test::kStays},
         177,
         ka::tov::osdep::BinaryFile::InterruptedRetries + 1},
        {"over a file", true, {CallKind::Close, 0, 0}, 0, 1},
        {"onto nothing, close fails", false, {CallKind::Close, 1, ENOSPC}, 230, 0},
        {"onto nothing", false, {CallKind::Close, 0, 0}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vok_test::emptyDirectory(root_);
        file("src", kNew);
        if (c.existing) {
            file("dst", kOld);
        }
        vok_test::Raised r;
        unsigned syncs = 0;
        {
            FileFaults faults(c.fault.nth != 0 ? std::vector<FileFault>{c.fault}
                                               : std::vector<FileFault>{});
            r = vok_test::raisedBy([&] { Path::copyFile(wideAt("src"), wideAt("dst"), true); });
            syncs = faults.count(CallKind::Sync);
        }
        EXPECT_EQ(syncs, c.syncs);
        Tree expected = {{"src", kNew}};
        if (c.line == 0) {
            EXPECT_EQ(r.type, typeid(vok_test::Nothing)) << r.what;
            expected["dst"] = kNew;
        } else {
            EXPECT_EQ(r.type, typeid(PosixError)) << r.what;
            EXPECT_EQ(r.line, c.line);
            EXPECT_EQ(r.osCode, c.fault.error);
            if (c.existing) {
                expected["dst"] = kOld;
            }
        }
        EXPECT_EQ(vok_test::describe(vok_test::treeOf(root_)), vok_test::describe(expected));
        EXPECT_TRUE(vok_test::treeOf(root_) == expected);
    }

    if (::access("/dev/null", W_OK) == 0) {
        SCOPED_TRACE("a device written in place, close fails");
        file("src", kNew);
        vok_test::Raised r;
        {
            FileFaults faults({{CallKind::Close, 1, EIO}});
            r = vok_test::raisedBy([&] { Path::copyFile(wideAt("src"), wide("/dev/null"), true); });
        }
        EXPECT_EQ(r.type, typeid(PosixError)) << r.what;
        EXPECT_EQ(r.osCode, EIO);
    }
}

// --- A directory chain whose stat fails ---------------------------------

// mkdir tells what stat cannot: a directory it makes, and every directory
// on the way to one it makes or finds, is there. Only a last directory that
// mkdir finds and stat cannot tell apart from a file is left in doubt, and
// raises the stat's number.
TEST_F(PathFaultSweepTest, CreateDirectoriesWhileStatFailsTrustsWhatMkdirTells) {
    struct Case {
        const char* name;
        std::vector<std::string> dirs; // there before
        bool fileAtTheEnd;             // a/b is a regular file
        std::int32_t line;             // of the PosixError; 0 for success
    } cases[] = {
        {"nothing of the chain is there", {}, false, 0},
        {"the first is there", {"a"}, false, 0},
        {"the whole chain is there", {"a", "a/b"}, false, 429},
        {"a file stands at the end", {"a"}, true, 429},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vok_test::emptyDirectory(root_);
        for (const std::string& d : c.dirs) {
            dir(d);
        }
        if (c.fileAtTheEnd) {
            file("a/b", kOld);
        }
        const Tree before = vok_test::treeOf(root_);
        vok_test::Raised r;
        {
            FileFaults faults({{CallKind::Stat, 1, EIO, FileFault::Fail, vok_test::kStays}});
            r = vok_test::raisedBy([&] {
                const WideString path = wideAt("a/b/file.cfg");
                Path::createDirectories(path.c_str());
            });
        }
        if (c.line == 0) {
            EXPECT_EQ(r.type, typeid(vok_test::Nothing)) << r.what;
            EXPECT_TRUE(vok_test::isDir(at("a/b")));
        } else {
            EXPECT_EQ(r.type, typeid(PosixError)) << r.what;
            EXPECT_EQ(r.line, c.line);
            EXPECT_EQ(r.osCode, EIO);
            EXPECT_TRUE(vok_test::treeOf(root_) == before);
        }
        EXPECT_FALSE(vok_test::exists(at("a/b/file.cfg")));
    }
}

} // namespace
