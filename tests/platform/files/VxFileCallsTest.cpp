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

class EmulatedFileCalls : public vok_test::TempDirTest {};

TEST_F(EmulatedFileCalls, PathsIgnoreLetterCaseAndNewNamesKeepTheirSpelling) {
    ASSERT_EQ(vxfiles::mkdir(at("Dir").c_str()), 0);
    EXPECT_TRUE(vok_test::isDir(at("Dir")));
    errno = 0;
    EXPECT_EQ(vxfiles::mkdir(at("DIR").c_str()), -1);
    EXPECT_EQ(errno, EEXIST);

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
    EXPECT_EQ(vxfiles::rmdir(at("dir").c_str()), 0);
    EXPECT_FALSE(exists(at("Dir")));
}

TEST_F(EmulatedFileCalls, RenameRefusesAnExistingDestinationButChangesSpelling) {
    writeFile(at("a"), "A");
    writeFile(at("b"), "B");
    errno = 0;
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
    EXPECT_EQ(vxfiles::lseek(fd, INT32_MAX, SEEK_SET), INT32_MAX);
    errno = 0;
    EXPECT_EQ(vxfiles::lseek(fd, 1, SEEK_CUR), -1);
    EXPECT_EQ(errno, EOVERFLOW);
    EXPECT_EQ(vxfiles::lseek(fd, 0, SEEK_CUR), INT32_MAX); // not moved
    ::close(fd);
}

} // namespace
