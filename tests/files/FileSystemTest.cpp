//===- FileSystemTest.cpp - Path file-system operations -------------------===//
#include "osdep/path.h"

#include "Exception.h"
#include "Raised.h"
#include "TempDir.h"
#include "osdep/TargetBranches.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using ka::tov::WideString;
using ka::tov::osdep::Path;
using ka::tov::osdep::PosixError;
using vok_test::exists;
using vok_test::isDir;
using vok_test::narrow;
using vok_test::Nothing;
using vok_test::raisedBy;
using vok_test::readFile;
using vok_test::wide;
using vok_test::writeFile;
namespace ex = ka::tov::exception;

/// The target's volumes ignore letter case, and their rename refuses an
/// existing destination; a host's file system does neither.
constexpr bool kTargetVolume = KA_TOV_TARGET_BRANCHES != 0;

class FileSystemTest : public vok_test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        ASSERT_EQ(::mkdir(at("dir").c_str(), 0755), 0);
        writeFile(at("file"), "content");
        ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
    }

    std::string cwd() const {
        char buffer[4096];
        return ::getcwd(buffer, sizeof buffer) ? buffer : "";
    }

    /// The names in a directory of the test's, sorted, without . and ..
    std::vector<std::string> entries(const std::string& name) const {
        std::vector<std::string> names;
        if (DIR* dir = ::opendir(at(name).c_str())) {
            while (const dirent* entry = ::readdir(dir)) {
                const std::string n = entry->d_name;
                if (n != "." && n != "..") {
                    names.push_back(n);
                }
            }
            ::closedir(dir);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
};

/// The raise expected of an operation: class, recorded line and source.
struct Expected {
    std::type_index type;
    std::int32_t line;
    const char* file; // null: no location recorded
};

void expectRaised(const vok_test::Raised& r, const Expected& e) {
    EXPECT_EQ(r.type, e.type);
    EXPECT_EQ(r.line, e.line);
    EXPECT_EQ(r.hasFile, e.file != nullptr);
    if (e.file != nullptr) {
        EXPECT_EQ(r.file, e.file);
    }
}

TEST_F(FileSystemTest, IsDirectoryAnswersOnlyForAbsoluteDirectories) {
    ASSERT_EQ(::chdir(root_.c_str()), 0); // so "dir" exists relative to the current directory
    struct Case {
        std::string path;
        bool expected;
    } cases[] = {
        // "dir" exists relative to the current directory, yet is not absolute.
        {at("dir"), true},   {at("dir/"), true},     {"/", true},    {at("file"), false},
        {at("fifo"), false}, {at("missing"), false}, {"dir", false}, {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const WideString path = wide(c.path);
        EXPECT_EQ(Path::isDirectory(path.c_str()), c.expected);
    }
    EXPECT_FALSE(Path::isDirectory(nullptr));
}

TEST_F(FileSystemTest, IsFileAnswersForRegularFilesAndRefusesRelativePaths) {
    struct Case {
        std::string path;
        bool expected;
    } cases[] = {
        {at("file"), true},     {at("dir"), false},        {at("fifo"), false},
        {at("missing"), false}, {at("file/below"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(Path::isFile(wide(c.path)), c.expected);
    }
    ASSERT_EQ(::chdir(root_.c_str()), 0);
    expectRaised(raisedBy([] { Path::isFile(wide("file")); }),
                 {typeid(ex::InvalidArgument), 653, "osdep/path"});
}

TEST_F(FileSystemTest, CreateDirectoryMakesOneLevel) {
    const WideString path = wideAt("new");
    Path::createDirectory(path.c_str());
    EXPECT_TRUE(isDir(at("new")));
    struct stat info;
    ASSERT_EQ(::stat(at("new").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0700, 0700u); // the owner can use it
}

TEST_F(FileSystemTest, CreateDirectoryFailuresByErrorNumber) {
    struct Case {
        const char* name;
        std::string path;
        Expected expected;
    } cases[] = {
        {"existing directory (EEXIST)",
         at("dir"),
         {typeid(ex::ObjectAlreadyExists), 421, "osdep/path"}},
        {"existing file (EEXIST)",
         at("file"),
         {typeid(ex::ObjectAlreadyExists), 421, "osdep/path"}},
        {"missing parent (ENOENT)", at("missing/x"), {typeid(ex::AccessDenied), 423, "osdep/path"}},
        {"parent is a file (ENOTDIR)",
         at("file/x"),
         {typeid(ex::ObjectAlreadyExists), 427, "osdep/path"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const WideString path = wide(c.path);
        const vok_test::Raised r = raisedBy([&] { Path::createDirectory(path.c_str()); });
        expectRaised(r, c.expected);
        if (c.expected.type == typeid(ex::AccessDenied)) {
            EXPECT_EQ(r.what, "Access denied: " + c.path);
        }
    }
}

TEST_F(FileSystemTest, CreateDirectoriesMakesEveryLevelUpToTheLastSeparator) {
    const WideString path = wideAt("a/b/file.cfg");
    Path::createDirectories(path.c_str());
    EXPECT_TRUE(isDir(at("a")));
    EXPECT_TRUE(isDir(at("a/b")));
    EXPECT_FALSE(exists(at("a/b/file.cfg")));

    // Everything exists now: nothing to create, nothing raised.
    EXPECT_NO_THROW(Path::createDirectories(path.c_str()));

    const WideString trailing = wideAt("x/y/");
    Path::createDirectories(trailing.c_str());
    EXPECT_TRUE(isDir(at("x/y")));

    // Repeated separators make empty components, which are kept.
    const WideString doubled = wideAt("p//q/f");
    Path::createDirectories(doubled.c_str());
    EXPECT_TRUE(isDir(at("p/q")));
}

TEST_F(FileSystemTest, CreateDirectoriesStopsAtAFileOnTheWayAndKeepsWhatItMade) {
    ASSERT_EQ(::mkdir(at("a").c_str(), 0755), 0);
    writeFile(at("a/blocker"), "");
    const WideString path = wideAt("a/new/../blocker/c/f");
    // Candidates: .../a (exists), .../a/new (made), .../a/new/.. (exists),
    // .../a/new/../blocker (a file: mkdir answers EEXIST).
    expectRaised(raisedBy([&] { Path::createDirectories(path.c_str()); }),
                 {typeid(ex::ObjectAlreadyExists), 421, "osdep/path"});
    EXPECT_TRUE(isDir(at("a/new")));
    EXPECT_FALSE(exists(at("a/blocker/c")));
}

TEST_F(FileSystemTest, CreateDirectoriesRefusesBadArguments) {
    expectRaised(raisedBy([] { Path::createDirectories(nullptr); }),
                 {typeid(ex::InvalidArgument), 513, "osdep/path"});
    ASSERT_EQ(::chdir(root_.c_str()), 0);
    const WideString relative = wide("rel/sub/f");
    expectRaised(raisedBy([&] { Path::createDirectories(relative.c_str()); }),
                 {typeid(ex::InvalidArgument), 510, "osdep/path"});
    EXPECT_FALSE(exists(at("rel")));
}

TEST_F(FileSystemTest, RemoveDirectoryRemovesAnEmptyDirectory) {
    const WideString path = wideAt("dir");
    Path::removeDirectory(path.c_str());
    EXPECT_FALSE(exists(at("dir")));
}

TEST_F(FileSystemTest, RemoveDirectoryFailures) {
    ASSERT_EQ(::mkdir(at("full").c_str(), 0755), 0);
    writeFile(at("full/inside"), "x");
    ASSERT_EQ(::chdir(root_.c_str()), 0);
    struct Case {
        const char* name;
        std::string path;
        Expected expected;
    } cases[] = {
        {"missing", at("missing"), {typeid(ex::NonexistentException), 0, nullptr}},
        {"regular file", at("file"), {typeid(ex::NonexistentException), 0, nullptr}},
        {"relative, although it exists", "dir", {typeid(ex::NonexistentException), 0, nullptr}},
        {"not empty", at("full"), {typeid(ex::AccessDenied), 441, "osdep/path"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const WideString path = wide(c.path);
        const vok_test::Raised r = raisedBy([&] { Path::removeDirectory(path.c_str()); });
        expectRaised(r, c.expected);
        if (c.expected.type == typeid(ex::AccessDenied)) {
            EXPECT_EQ(r.what, "Access denied: " + c.path);
        }
    }
    EXPECT_TRUE(isDir(at("dir")));
    EXPECT_TRUE(exists(at("full/inside")));
    EXPECT_TRUE(exists(at("file")));
}

TEST_F(FileSystemTest, RemoveFileUnlinksAndReportsTheErrorNumber) {
    Path::removeFile(wideAt("file"));
    EXPECT_FALSE(exists(at("file")));

    struct Case {
        const char* name;
        std::string path;
        std::int32_t error;
        std::int32_t code;
    } cases[] = {
        {"missing", at("missing"), ENOENT, 7},
        {"directory", at("dir"), EISDIR, 42},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const vok_test::Raised r = raisedBy([&] { Path::removeFile(wide(c.path)); });
        expectRaised(r, {typeid(PosixError), 709, "osdep/path"});
        EXPECT_EQ(r.osCode, c.error);
        EXPECT_EQ(r.code, c.code);
    }
    EXPECT_TRUE(isDir(at("dir")));

    ASSERT_EQ(::chdir(root_.c_str()), 0);
    writeFile(at("kept"), "k");
    expectRaised(raisedBy([] { Path::removeFile(wide("kept")); }),
                 {typeid(ex::InvalidArgument), 702, "osdep/path"});
    EXPECT_TRUE(exists(at("kept")));
}

TEST_F(FileSystemTest, RemoveFileInAReadOnlyDirectoryCarriesEACCES) {
    ASSERT_EQ(::mkdir(at("locked").c_str(), 0755), 0);
    writeFile(at("locked/f"), "x");
    ASSERT_EQ(::chmod(at("locked").c_str(), 0555), 0);
    // A privileged user (root in CI) writes into it all the same.
    const int probe = ::open(at("locked/probe").c_str(), O_WRONLY | O_CREAT, 0600);
    if (probe >= 0) {
        ::close(probe);
        GTEST_SKIP() << "permissions are not enforced for this user (root?)";
    }
    const vok_test::Raised r = raisedBy([&] { Path::removeFile(wideAt("locked/f")); });
    expectRaised(r, {typeid(PosixError), 709, "osdep/path"});
    EXPECT_EQ(r.osCode, EACCES);
    EXPECT_EQ(r.code, 42);
    EXPECT_TRUE(exists(at("locked/f")));
}

TEST_F(FileSystemTest, CopyFileCopiesEveryByte) {
    for (std::size_t size : {std::size_t(0), std::size_t(1), std::size_t(4096), std::size_t(8192),
                             std::size_t(10000)}) {
        SCOPED_TRACE(size);
        const std::string bytes = vok_test::pattern(size);
        writeFile(at("source"), bytes);
        ::unlink(at("copy").c_str());
        Path::copyFile(wideAt("source"), wideAt("copy"), false);
        EXPECT_EQ(readFile(at("copy")), bytes);
        EXPECT_EQ(readFile(at("source")), bytes);
    }
}

TEST_F(FileSystemTest, CopyFileOntoAnExistingFileNeedsOverwrite) {
    const std::string longer = vok_test::pattern(5000);
    writeFile(at("target"), longer);
    writeFile(at("source"), "short");

    expectRaised(raisedBy([&] { Path::copyFile(wideAt("source"), wideAt("target"), false); }),
                 {typeid(ex::FileAlreadyExists), 726, "osdep/path"});
    EXPECT_EQ(readFile(at("target")), longer);

    Path::copyFile(wideAt("source"), wideAt("target"), true);
    EXPECT_EQ(readFile(at("target")), "short"); // the whole old content is gone
}

// Opening the destination with truncation would empty the source first.
TEST_F(FileSystemTest, CopyFileOntoItselfIsRefusedAndLeavesTheFileAlone) {
    const std::string bytes = vok_test::pattern(6000);
    writeFile(at("self"), bytes);
    ASSERT_EQ(::link(at("self").c_str(), at("hardlink").c_str()), 0);
    ASSERT_EQ(::symlink(at("self").c_str(), at("symlink").c_str()), 0);
    struct Case {
        const char* name;
        std::string destination;
        bool overwrite;
        Expected expected;
    } cases[] = {
        {"same path, overwrite",
         at("self"),
         true,
         {typeid(ex::InvalidArgument), 721, "osdep/path"}},
        {"hard link, overwrite",
         at("hardlink"),
         true,
         {typeid(ex::InvalidArgument), 721, "osdep/path"}},
        {"symbolic link, overwrite",
         at("symlink"),
         true,
         {typeid(ex::InvalidArgument), 721, "osdep/path"}},
        {"dotted path, overwrite",
         at("dir/../self"),
         true,
         {typeid(ex::InvalidArgument), 721, "osdep/path"}},
        {"same path, no overwrite",
         at("self"),
         false,
         {typeid(ex::FileAlreadyExists), 726, "osdep/path"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (kTargetVolume && std::string(c.name).find("link") != std::string::npos) {
            continue; // the target's volumes have no links
        }
        expectRaised(
            raisedBy([&] { Path::copyFile(wideAt("self"), wide(c.destination), c.overwrite); }),
            c.expected);
        EXPECT_EQ(readFile(at("self")), bytes);
    }
}

// On a volume that ignores letter case, another spelling names the same
// file, and copying onto it would empty it first; elsewhere it is another
// file, and the copy makes it.
TEST_F(FileSystemTest, CopyFileOntoAnotherSpellingOfItself) {
    ASSERT_EQ(::mkdir(at("d").c_str(), 0755), 0);
    const std::string bytes = vok_test::pattern(5000);
    writeFile(at("d/self.cfg"), bytes);
    const vok_test::Raised r =
        raisedBy([&] { Path::copyFile(wideAt("d/self.cfg"), wideAt("d/SELF.CFG"), true); });
    if (kTargetVolume) {
        expectRaised(r, {typeid(ex::InvalidArgument), 721, "osdep/path"});
        EXPECT_EQ(entries("d"), std::vector<std::string>{"self.cfg"});
    } else {
        EXPECT_EQ(r.type, typeid(Nothing));
        EXPECT_EQ(readFile(at("d/SELF.CFG")), bytes);
    }
    EXPECT_EQ(readFile(at("d/self.cfg")), bytes);
}

/// Wide path of the test directory's name followed by the given units.
WideString unitsAfter(const std::string& prefix, const std::u16string& units) {
    WideString path = wide(prefix);
    path.append(WideString(units.c_str(), static_cast<std::uint32_t>(units.size())));
    return path;
}

/// Spellings of one file that the file calls cannot tell apart: each pair
/// reaches them as the same 8-bit path (cut at its first 0, units above
/// 0xFF made "?", "/.." at the root staying there). The file is d/f.
struct SameFileSpelling {
    const char* name;
    std::string file; ///< the file's name in d on the host
    WideString source;
    WideString destination;
};

std::vector<SameFileSpelling> sameFileSpellings(const std::string& d) {
    return {
        {"U+0000 and more after the source", "f", wide(d + "/f"),
         unitsAfter(d + "/f", std::u16string(u"\0x", 2))},
        {"two units above 0xFF", "?", unitsAfter(d + "/", u"\u0100"),
         unitsAfter(d + "/", u"\u0101")},
        {"a climb above the root", "f", wide(d + "/f"), wide("/.." + d + "/f")},
        {"a climb above the root, twice, with dots", "f", wide("/./../.." + d + "/f"),
         wide(d + "//f")},
    };
}

// A destination that reaches the file calls as the source itself would be
// emptied by the open that truncates it.
TEST_F(FileSystemTest, CopyFileOntoWhatTheFileCallsReadAsTheSourceIsRefused) {
    ASSERT_EQ(::mkdir(at("d").c_str(), 0755), 0);
    const std::string bytes = vok_test::pattern(10000);
    for (const SameFileSpelling& c : sameFileSpellings(at("d"))) {
        SCOPED_TRACE(c.name);
        writeFile(at("d/" + c.file), bytes);
        expectRaised(raisedBy([&] { Path::copyFile(c.source, c.destination, true); }),
                     {typeid(ex::InvalidArgument), 721, "osdep/path"});
        EXPECT_TRUE(vok_test::holds(at("d/" + c.file), bytes));
        EXPECT_EQ(entries("d"), std::vector<std::string>{c.file});
        ::unlink(at("d/" + c.file).c_str());
    }
}

// The same spellings as a move: the file stays, under its name, and nothing
// is left beside it.
TEST_F(FileSystemTest, MoveFileOntoWhatTheFileCallsReadAsTheSourceKeepsIt) {
    ASSERT_EQ(::mkdir(at("d").c_str(), 0755), 0);
    const std::string bytes = vok_test::pattern(10000);
    for (const SameFileSpelling& c : sameFileSpellings(at("d"))) {
        SCOPED_TRACE(c.name);
        writeFile(at("d/" + c.file), bytes);
        const vok_test::Raised r = raisedBy([&] { Path::moveFile(c.source, c.destination); });
        EXPECT_EQ(r.type, typeid(Nothing)) << r.what;
        EXPECT_EQ(entries("d"), std::vector<std::string>{c.file});
        EXPECT_TRUE(vok_test::holds(at("d/" + c.file), bytes));
        ::unlink(at("d/" + c.file).c_str());
    }
}

TEST_F(FileSystemTest, CopyFileFailures) {
    ASSERT_EQ(::chdir(root_.c_str()), 0);
    struct Case {
        const char* name;
        std::string source;
        std::string destination;
        Expected expected;
        std::int32_t error; // whatcode of a PosixError
    } cases[] = {
        {"relative source", "file", at("c1"), {typeid(ex::InvalidArgument), 721, "osdep/path"}, -1},
        {"relative destination",
         at("file"),
         "c2",
         {typeid(ex::InvalidArgument), 721, "osdep/path"},
         -1},
        {"missing source",
         at("missing"),
         at("c3"),
         {typeid(PosixError), 105, "osdep/BinaryFile"},
         ENOENT},
        {"destination in a missing directory",
         at("file"),
         at("nodir/c4"),
         {typeid(PosixError), 105, "osdep/BinaryFile"},
         ENOENT},
        {"source that cannot be read (a directory)",
         at("dir"),
         at("c5"),
         {typeid(ex::FileReadFailed), 743, "osdep/path"},
         -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const vok_test::Raised r =
            raisedBy([&] { Path::copyFile(wide(c.source), wide(c.destination), true); });
        expectRaised(r, c.expected);
        EXPECT_EQ(r.osCode, c.error);
    }
    EXPECT_FALSE(exists(at("c1")));
    EXPECT_FALSE(exists(at("c2")));
    EXPECT_FALSE(exists(at("c3")));
}

TEST_F(FileSystemTest, CopyFileReportsAShortWrite) {
    // Writes to /dev/full fail with ENOSPC.
    if (::access("/dev/full", W_OK) != 0) {
        GTEST_SKIP() << "/dev/full is not available";
    }
    writeFile(at("source"), vok_test::pattern(100));
    expectRaised(raisedBy([&] { Path::copyFile(wideAt("source"), wide("/dev/full"), true); }),
                 {typeid(ex::FileWriteFailed), 740, "osdep/path"});
}

TEST_F(FileSystemTest, MoveFileRenamesAndReplacesAnExistingFile) {
    writeFile(at("from"), "moved");
    Path::moveFile(wideAt("from"), wideAt("to"));
    EXPECT_FALSE(exists(at("from")));
    EXPECT_EQ(readFile(at("to")), "moved");

    writeFile(at("from"), "newer");
    Path::moveFile(wideAt("from"), wideAt("to"));
    EXPECT_FALSE(exists(at("from")));
    EXPECT_EQ(readFile(at("to")), "newer");
}

// A move that cannot happen must not cost the destination.
TEST_F(FileSystemTest, FailedMoveKeepsTheDestination) {
    writeFile(at("to"), "precious");
    const vok_test::Raised r = raisedBy([&] { Path::moveFile(wideAt("missing"), wideAt("to")); });
    expectRaised(r, {typeid(PosixError), 766, "osdep/path"});
    EXPECT_EQ(r.osCode, ENOENT);
    EXPECT_EQ(r.code, 7);
    EXPECT_EQ(readFile(at("to")), "precious");

    // A file cannot replace a directory: rename fails and both stay.
    writeFile(at("from"), "src");
    const vok_test::Raised onDir = raisedBy([&] { Path::moveFile(wideAt("from"), wideAt("dir")); });
    expectRaised(onDir, {typeid(PosixError), 766, "osdep/path"});
    // The target's rename refuses any existing destination.
    EXPECT_EQ(onDir.osCode, kTargetVolume ? EEXIST : EISDIR);
    EXPECT_EQ(readFile(at("from")), "src");
    EXPECT_TRUE(isDir(at("dir")));
}

// A move onto the file itself, under its own name or another that names it,
// keeps the file; at most its spelling changes, to the destination's.
TEST_F(FileSystemTest, MoveFileOntoTheSameFileKeepsIt) {
    struct Case {
        const char* name;
        std::string source;
        std::string destination;
        std::vector<std::string> after; // entries of d afterwards
    } cases[] = {
        {"same path", "d/a.cfg", "d/a.cfg", {"a.cfg"}},
        {"dotted path", "d/sub/../a.cfg", "d/a.cfg", {"a.cfg", "sub"}},
        {"other letter case", "d/a.cfg", "d/A.CFG", {"A.CFG"}},
        {"other letter case, dotted", "d/a.cfg", "d/sub/../A.cfg", {"A.cfg", "sub"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(::mkdir(at("d").c_str(), 0755), 0);
        if (c.after.size() > 1) {
            ASSERT_EQ(::mkdir(at("d/sub").c_str(), 0755), 0);
        }
        writeFile(at("d/a.cfg"), "kept");
        const vok_test::Raised r =
            raisedBy([&] { Path::moveFile(wideAt(c.source), wideAt(c.destination)); });
        EXPECT_EQ(r.type, typeid(Nothing)) << r.what;
        EXPECT_EQ(entries("d"), c.after);
        EXPECT_EQ(readFile(at("d/" + c.after.front())), "kept");
        ::unlink(at("d/" + c.after.front()).c_str());
        ::rmdir(at("d/sub").c_str());
        ASSERT_EQ(::rmdir(at("d").c_str()), 0);
    }
}

// Replacing a file leaves the directory with the moved file alone, also
// where the destination goes aside first: a name already taken for that is
// passed over and left as it was.
TEST_F(FileSystemTest, MoveFileOntoAnotherFileLeavesNothingBehind) {
    ASSERT_EQ(::mkdir(at("d").c_str(), 0755), 0);
    writeFile(at("d/from"), "new");
    writeFile(at("d/to"), "old");
    writeFile(at("d/to.~1"), "unrelated");
    Path::moveFile(wideAt("d/from"), wideAt("d/to"));
    EXPECT_EQ(entries("d"), (std::vector<std::string>{"to", "to.~1"}));
    EXPECT_EQ(readFile(at("d/to")), "new");
    EXPECT_EQ(readFile(at("d/to.~1")), "unrelated");
}

// The source cannot go where the destination is (a directory cannot move
// into itself): the move fails and both stay, the destination in place.
TEST_F(FileSystemTest, MoveThatFailsAfterTheDestinationWasFoundKeepsBoth) {
    ASSERT_EQ(::mkdir(at("d").c_str(), 0755), 0);
    writeFile(at("d/to"), "precious");
    const vok_test::Raised r = raisedBy([&] { Path::moveFile(wideAt("d"), wideAt("d/to")); });
    expectRaised(r, {typeid(PosixError), 766, "osdep/path"});
    EXPECT_NE(r.osCode, 0);
    EXPECT_EQ(entries("d"), std::vector<std::string>{"to"});
    EXPECT_EQ(readFile(at("d/to")), "precious");
}

TEST_F(FileSystemTest, MoveFileRefusesRelativePaths) {
    ASSERT_EQ(::chdir(root_.c_str()), 0);
    struct Case {
        std::string source;
        std::string destination;
    } cases[] = {{"file", at("to")}, {at("file"), "to"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source + " -> " + c.destination);
        expectRaised(raisedBy([&] { Path::moveFile(wide(c.source), wide(c.destination)); }),
                     {typeid(ex::InvalidArgument), 752, "osdep/path"});
    }
    EXPECT_EQ(readFile(at("file")), "content");
    EXPECT_FALSE(exists(at("to")));
}

TEST_F(FileSystemTest, ChangeDirectoryReturnsThePreviousDirectory) {
    ASSERT_EQ(::chdir(root_.c_str()), 0);
    EXPECT_EQ(narrow(Path::changeDirectory(wideAt("dir"))), root_);
    EXPECT_EQ(cwd(), at("dir"));

    // A relative name is taken from the current directory.
    ASSERT_EQ(::mkdir(at("dir/sub").c_str(), 0755), 0);
    EXPECT_EQ(narrow(Path::changeDirectory(wide("sub"))), at("dir"));
    EXPECT_EQ(cwd(), at("dir/sub"));
}

TEST_F(FileSystemTest, ChangeDirectoryToANonDirectoryLeavesTheCurrentDirectory) {
    ASSERT_EQ(::chdir(root_.c_str()), 0);
    for (const std::string& target : {at("file"), at("missing"), std::string("file"), at("fifo")}) {
        SCOPED_TRACE(target);
        const vok_test::Raised r = raisedBy([&] { Path::changeDirectory(wide(target)); });
        expectRaised(r, {typeid(PosixError), 213, "osdep/path"});
        EXPECT_EQ(r.osCode, ENOENT);
        EXPECT_EQ(r.code, 7);
        EXPECT_EQ(cwd(), root_);
    }
}

// makeDir and removeDir hand back the raw result and leave errno set, for
// the 8-bit text and for the 16-bit text they convert first.
TEST_F(FileSystemTest, MakeDirAndRemoveDirReportTheRawResult) {
    struct Case {
        const char* name;
        std::string path;
        bool make; // makeDir, else removeDir
        int result;
        int error;
    } cases[] = {
        {"make new", at("m"), true, 0, 0},
        {"make existing", at("m"), true, -1, EEXIST},
        {"make below missing", at("none/m"), true, -1, ENOENT},
        {"remove", at("m"), false, 0, 0},
        {"remove missing", at("m"), false, -1, ENOENT},
        {"remove a file", at("file"), false, -1, ENOTDIR},
    };
    for (bool wideForm : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << (wideForm ? " (16-bit)" : " (8-bit)"));
            const WideString w = wide(c.path);
            errno = 0;
            int result;
            if (wideForm) {
                result = c.make ? Path::makeDir(w.c_str()) : Path::removeDir(w.c_str());
            } else {
                result = c.make ? Path::makeDir(c.path.c_str()) : Path::removeDir(c.path.c_str());
            }
            EXPECT_EQ(result, c.result);
            if (c.result != 0) {
                EXPECT_EQ(errno, c.error);
            }
        }
    }
}

// --- What the source and the destination are ---------------------------

// A move or a copy answers by what its source and destination are, the same
// on the target, whose rename refuses any existing destination, as on a
// host: a directory never replaces a file (the file would be lost), a file
// never replaces a directory, and a directory is not read as a file.
TEST_F(FileSystemTest, MoveAndCopyAnswerByWhatSourceAndDestinationAre) {
    struct Case {
        const char* name;
        bool move;          // moveFile, else copyFile with overwrite
        std::string source; // below the test's directory
        std::string destination;
        Expected expected; // typeid(Nothing) for success
        int error;         // errno or whatcode told; 0 for none
    } cases[] = {
        {"move a directory over a file",
         true,
         "dir",
         "file",
         {typeid(PosixError), 766, "osdep/path"},
         ENOTDIR},
        {"move a file over a directory",
         true,
         "file",
         "dir",
         {typeid(PosixError), 766, "osdep/path"},
         kTargetVolume ? EEXIST : EISDIR},
        {"move a file over a file", true, "other", "file", {typeid(Nothing), 0, nullptr}, 0},
        {"move a directory to a free name", true, "dir", "moved", {typeid(Nothing), 0, nullptr}, 0},
        {"copy a directory over a file",
         false,
         "dir",
         "file",
         {typeid(ex::FileReadFailed), 743, "osdep/path"},
         EISDIR},
        {"copy a file over a directory",
         false,
         "file",
         "dir",
         {typeid(PosixError), 105, "osdep/BinaryFile"},
         EISDIR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(at("other"), "other");
        errno = 0;
        const vok_test::Raised r = raisedBy([&] {
            if (c.move) {
                Path::moveFile(wideAt(c.source), wideAt(c.destination));
            } else {
                Path::copyFile(wideAt(c.source), wideAt(c.destination), true);
            }
        });
        const int error = errno;
        expectRaised(r, c.expected);
        if (c.error != 0) {
            EXPECT_EQ(r.osCode != -1 ? r.osCode : error, c.error);
        }
        if (c.expected.type == typeid(Nothing)) {
            EXPECT_FALSE(exists(at(c.source)));
            EXPECT_TRUE(exists(at(c.destination)));
            ASSERT_EQ(::rename(at(c.destination).c_str(), at(c.source).c_str()), 0);
            if (c.source == "other") {
                writeFile(at("file"), "content");
            }
        }
        // Whatever was refused, both stay as they were, and nothing is left.
        EXPECT_TRUE(isDir(at("dir")));
        EXPECT_EQ(readFile(at("file")), "content");
        EXPECT_EQ(entries("dir"), std::vector<std::string>{});
        EXPECT_EQ(entries(""), (std::vector<std::string>{"dir", "fifo", "file", "other"}));
    }
}

// --- A destination name at the file system's limit ------------------------

// The name of the copy under way, or of a replaced file moved aside, is the
// destination's with ".~N" added; where that is longer than a name may be,
// the same ".~N" takes the place of the name's last characters, so that any
// name the file system accepts for the destination works.
TEST_F(FileSystemTest, CopyAndMoveOntoANameAtTheLimit) {
    const long limit = ::pathconf(root_.c_str(), _PC_NAME_MAX);
    if (limit < 16 || limit > 4096) {
        GTEST_SKIP() << "no usable name limit here: " << limit;
    }
    const std::size_t max = static_cast<std::size_t>(limit);
    const std::string bytes = vok_test::pattern(6000);
    struct Case {
        std::size_t length; // of the destination's name
        unsigned taken;     // names dst.~1 to dst.~taken already there
    } sizes[] = {{max, 0}, {max - 1, 0}, {max - 2, 0}, {max - 3, 9}, {max - 3, 0}};
    for (const Case& n : sizes) {
        for (bool move : {false, true}) {
            for (bool existing : {false, true}) {
                SCOPED_TRACE(testing::Message()
                             << (move ? "move" : "copy") << (existing ? " over a file" : "")
                             << " named with " << n.length << " bytes, " << n.taken
                             << " aside names taken");
                ASSERT_EQ(::mkdir(at("d").c_str(), 0755), 0);
                const std::string name(n.length, 'n');
                std::vector<std::string> expected = {name};
                for (unsigned k = 1; k <= n.taken; ++k) {
                    const std::string taken = name + ".~" + std::to_string(k);
                    writeFile(at("d/" + taken), "taken");
                    expected.push_back(taken);
                }
                writeFile(at("d/src"), bytes);
                if (!move) {
                    expected.push_back("src");
                }
                if (existing) {
                    writeFile(at("d/" + name), "old");
                }
                const vok_test::Raised r = raisedBy([&] {
                    if (move) {
                        Path::moveFile(wideAt("d/src"), wideAt("d/" + name));
                    } else {
                        Path::copyFile(wideAt("d/src"), wideAt("d/" + name), true);
                    }
                });
                EXPECT_EQ(r.type, typeid(Nothing)) << r.what;
                std::sort(expected.begin(), expected.end());
                EXPECT_EQ(entries("d"), expected);
                EXPECT_TRUE(vok_test::holds(at("d/" + name), bytes));
                for (unsigned k = 1; k <= n.taken; ++k) {
                    EXPECT_EQ(readFile(at("d/" + name + ".~" + std::to_string(k))), "taken");
                }
                for (const std::string& e : entries("d")) {
                    ::unlink(at("d/" + e).c_str());
                }
                ASSERT_EQ(::rmdir(at("d").c_str()), 0);
            }
        }
    }
}

} // namespace
