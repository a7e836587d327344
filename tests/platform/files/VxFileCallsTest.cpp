//===- VxFileCallsTest.cpp - The emulated target's file calls -------------===//
#include "../../files/TempDir.h"

#include <vxFileCalls.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using vok_test::exists;
using vok_test::readFile;
using vok_test::writeFile;

// Exercises the vxfiles calls on real files in a temporary directory and checks their effect
// through host calls and helpers. The cases cover names matched without regard to letter case, a
// rename that does not overwrite, file positions limited to 32 bits, and target paths mapped below
// VOK_TARGET_ROOT. Where an error code matters, errno is cleared before the call, so that a value
// left from earlier cannot pass the check.
class EmulatedFileCalls : public vok_test::TempDirTest {};

TEST_F(EmulatedFileCalls, PathsIgnoreLetterCaseAndNewNamesKeepTheirSpelling) {
    ASSERT_EQ(vxfiles::mkdir(at("Dir").c_str()), 0);
    EXPECT_TRUE(vok_test::isDir(at("Dir")));
    errno = 0;
    EXPECT_EQ(vxfiles::mkdir(at("DIR").c_str()), -1);
    EXPECT_EQ(errno, EEXIST);

    // The directory is found in another spelling, while the new file keeps the one given here; the
    // read below uses the exact host names to prove both.
    const int fd = vxfiles::open(at("dIR/File.txt").c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "abc", 3), 3);
    ::close(fd);
    EXPECT_EQ(readFile(at("Dir/File.txt")), "abc");

    struct ::stat info;
    ASSERT_EQ(vxfiles::stat(at("DIR/FILE.TXT").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_ino, 0u); // no serial numbers on this volume
    EXPECT_EQ(vxfiles::stat(at("dir/missing").c_str(), &info), -1);

    EXPECT_EQ(vxfiles::unlink(at("dir/file.TXT").c_str()), 0);
    EXPECT_FALSE(exists(at("Dir/File.txt")));
    // Works only because the file was unlinked first: rmdir takes empty directories.
    EXPECT_EQ(vxfiles::rmdir(at("dir").c_str()), 0);
    EXPECT_FALSE(exists(at("Dir")));
}

TEST_F(EmulatedFileCalls, RenameRefusesAnExistingDestinationButChangesSpelling) {
    writeFile(at("a"), "A");
    writeFile(at("b"), "B");
    errno = 0;
    // A POSIX rename would replace b without an error, so both contents are checked afterwards.
    EXPECT_EQ(vxfiles::rename(at("a").c_str(), at("b").c_str()), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(readFile(at("a")), "A");
    EXPECT_EQ(readFile(at("b")), "B");

    EXPECT_EQ(vxfiles::rename(at("a").c_str(), at("c").c_str()), 0);
    EXPECT_EQ(readFile(at("c")), "A");
    EXPECT_FALSE(exists(at("a")));

    // Onto another spelling of itself: the entry takes the new spelling.
    EXPECT_EQ(vxfiles::rename(at("c").c_str(), at("C").c_str()), 0);
    EXPECT_FALSE(exists(at("c")));
    EXPECT_EQ(readFile(at("C")), "A");
}

TEST_F(EmulatedFileCalls, SyncRequestAndThirtyTwoBitPositions) {
    writeFile(at("f"), "0123456789");
    const int fd = vxfiles::open(at("f").c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(vxfiles::ioctl(fd, 21, 0), 0);
    errno = 0;
    EXPECT_EQ(vxfiles::ioctl(fd, 22, 0), -1);
    EXPECT_EQ(errno, EINVAL);

    EXPECT_EQ(vxfiles::lseek(fd, 4, SEEK_SET), 4);
    EXPECT_EQ(vxfiles::ftruncate(fd, 6), 0);
    EXPECT_EQ(readFile(at("f")), "012345");
    // Seeking past the 6 bytes that are left is allowed; the file does not grow by it.
    EXPECT_EQ(vxfiles::lseek(fd, INT32_MAX, SEEK_SET), INT32_MAX);
    errno = 0;
    // The new position would be 2147483648, one more than a signed 32-bit number holds.
    EXPECT_EQ(vxfiles::lseek(fd, 1, SEEK_CUR), -1);
    EXPECT_EQ(errno, EOVERFLOW);
    EXPECT_EQ(vxfiles::lseek(fd, 0, SEEK_CUR), INT32_MAX); // not moved
    ::close(fd);
}

// A target path (/c/...) names its file below VOK_TARGET_ROOT, letter case
// ignored there too; any other path is a host path. Each call on a target
// path, with what it did below the root.
TEST_F(EmulatedFileCalls, TargetPathsNameTheFilesBelowTheTargetRoot) {
    ASSERT_EQ(::mkdir(at("c").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(at("c/Dir").c_str(), 0755), 0);
    writeFile(at("c/Dir/File.txt"), "abc");
    ASSERT_EQ(::setenv("VOK_TARGET_ROOT", root_.c_str(), 1), 0);
    struct ::stat info;
    const int fd = vxfiles::open("/C/DIR/FILE.TXT", O_RDONLY, 0);
    EXPECT_GE(fd, 0);
    ::close(fd);
    // The calls run while this array is being built. Braced initializers are evaluated from left
    // to right, so each check sees the state right after its own call and before the next one. The
    // rows depend on each other: Made is created, entered, receives the file, and is removed once
    // that file is gone.
    const struct {
        const char* call;
        int result;
        bool done;
    } steps[] = {
        {"stat", vxfiles::stat("/c/dir/file.txt", &info), info.st_size == 3},
        {"mkdir", vxfiles::mkdir("/c/DIR/Made"), vok_test::isDir(at("c/Dir/Made"))},
        {"chdir", vxfiles::chdir("/c/dir/made"), exists("../File.txt")},
        {"rename", vxfiles::rename("/c/dir/FILE.TXT", "/c/dir/made/Moved"),
         readFile(at("c/Dir/Made/Moved")) == "abc"},
        {"rename (spelling)", vxfiles::rename("/c/dir/made/moved", "/c/DIR/MADE/MOVED"),
         readFile(at("c/Dir/Made/MOVED")) == "abc"},
        {"unlink", vxfiles::unlink("/c/dir/made/moved"), !exists(at("c/Dir/Made/MOVED"))},
        {"rmdir", vxfiles::rmdir("/c/Dir/MADE"), !exists(at("c/Dir/Made"))},
    };
    // By now all the calls have been made, so one that failed early can also show up as failures
    // in later rows.
    for (const auto& step : steps) {
        EXPECT_EQ(step.result, 0) << step.call;
        EXPECT_TRUE(step.done) << step.call;
    }
    EXPECT_FALSE(exists(at("c/DIR"))) << "no entry made in another spelling";

    // A host path that does not fit fails the call; the target path is
    // never taken as a host path.
    const std::string tooLong = root_ + "/" + std::string(PATH_MAX, 'r');
    ASSERT_EQ(::setenv("VOK_TARGET_ROOT", tooLong.c_str(), 1), 0);
    errno = 0;
    EXPECT_EQ(vxfiles::open("/c/dir/file.txt", O_RDONLY, 0), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    // The environment belongs to the whole process, so a value left here would reach the tests
    // that run after this one.
    ASSERT_EQ(::unsetenv("VOK_TARGET_ROOT"), 0);
}

} // namespace
