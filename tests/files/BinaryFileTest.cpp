//===- BinaryFileTest.cpp - BinaryFile ------------------------------------===//
#include "osdep/BinaryFile.h"

#include "Raised.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using ka::tov::osdep::BinaryFile;
using ka::tov::osdep::PosixError;
using vok_test::raisedBy;
using vok_test::readFile;
using vok_test::writeFile;

// Checks BinaryFile on real files in a temporary directory, with no calls made to fail
// artificially. The tests go from opening and closing through reading, writing, seeking and
// flushing to resizing. Results are compared with what the system shows from outside, by stat, by
// reading the file back or by the next free descriptor, so the class is not judged by its own
// answers alone. Failures come from real conditions such as a read-only descriptor, a directory or
// a pipe. Several tables run against one open file, where a case starts from the position the one
// before it left.
class BinaryFileTest : public vok_test::TempDirTest {};

// Asks by path, so it neither needs an open BinaryFile nor moves its position. A path that cannot
// be examined gives -1, which no real size equals.
off_t sizeOf(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 ? info.st_size : -1;
}

// What a mode lets a file do, seen from outside.
struct ModeCase {
    const char* name;
    std::uint32_t mode;
    // When false, opening a path that does not exist must raise ENOENT and leave nothing behind.
    bool createsMissing;
    bool truncates;
    bool readable;
    bool writable;
};

// ReadWrite is a value of its own and not the union of Read and Write: together those two give a
// write-only file. Without Write or ReadWrite the file is read-only, even if unknown bits are set.
const ModeCase kModes[] = {
    {"Read", BinaryFile::Read, false, false, true, false},
    {"Write", BinaryFile::Write, false, false, false, true},
    {"Read|Write is write-only", BinaryFile::Read | BinaryFile::Write, false, false, false, true},
    {"ReadWrite", BinaryFile::ReadWrite, false, false, true, true},
    {"ReadWrite|Create", BinaryFile::ReadWrite | BinaryFile::Create, true, false, true, true},
    {"ReadWrite|Create|Truncate", BinaryFile::ReadWrite | BinaryFile::Create | BinaryFile::Truncate,
     true, true, true, true},
    {"Write|Create", BinaryFile::Write | BinaryFile::Create, true, false, false, true},
    {"no bit is read-only", 0, false, false, true, false},
    {"bits outside the table are read-only", 0x20 | 0x40 | 0x80000000u, false, false, true, false},
};

TEST_F(BinaryFileTest, ModeBitsSelectAccessCreationAndTruncation) {
    for (const ModeCase& c : kModes) {
        SCOPED_TRACE(c.name);
        const std::string existing = at("existing");
        // Written anew for each mode, because the case before may have truncated the file or put
        // an X into it.
        writeFile(existing, "abcdef");
        {
            BinaryFile file(vok_test::wide(existing), c.mode);
            // Looked at before anything is written, so a size of 0 can come only from the opening
            // itself. The 6 is the length of abcdef.
            EXPECT_EQ(sizeOf(existing), c.truncates ? 0 : 6);

            char byte = 0;
            // Cleared so that EBADF below must stem from this read and not from an earlier call.
            errno = 0;
            const std::int32_t got = file.read(&byte, 1);
            if (c.readable) {
                // A truncated file is readable but empty, so the read meets the end of file and
                // returns 0, not -1.
                EXPECT_EQ(got, c.truncates ? 0 : 1);
            } else {
                EXPECT_EQ(got, -1);
                EXPECT_EQ(errno, EBADF);
            }
            errno = 0;
            const std::int32_t put = file.write("X", 1);
            if (c.writable) {
                EXPECT_EQ(put, 1);
            } else {
                EXPECT_EQ(put, -1);
                EXPECT_EQ(errno, EBADF);
            }
        }

        // An earlier mode with Create may have left this file, so it is removed before the mode is
        // tried on an absent path.
        const std::string missing = at("missing");
        ::unlink(missing.c_str());
        const vok_test::Raised r =
            raisedBy([&] { BinaryFile file(vok_test::wide(missing), c.mode); });
        if (c.createsMissing) {
            // Nothing is the type raisedBy reports when no exception came out.
            EXPECT_EQ(r.type, typeid(vok_test::Nothing));
            EXPECT_TRUE(vok_test::exists(missing));
        } else {
            EXPECT_EQ(r.type, typeid(PosixError));
            EXPECT_EQ(r.osCode, ENOENT);
            EXPECT_FALSE(vok_test::exists(missing));
        }
    }
}

TEST_F(BinaryFileTest, CreatedFileIsReadableAndWritableByItsOwner) {
    const std::string path = at("created");
    { BinaryFile file(vok_test::wide(path), BinaryFile::ReadWrite | BinaryFile::Create); }
    struct stat info;
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // Only the owner's bits are compared, since the process's umask may take away those of group
    // and others.
    EXPECT_EQ(info.st_mode & 0600, 0600u);
    // Reopened by an ordinary open, not only through the descriptor that made it.
    const int fd = ::open(path.c_str(), O_RDWR);
    EXPECT_GE(fd, 0);
    ::close(fd);
}

TEST_F(BinaryFileTest, RelativePathOpensAgainstCurrentDirectory) {
    // This changes the directory of the whole process, which is what a relative path is resolved
    // against.
    ASSERT_EQ(::chdir(root_.c_str()), 0);
    {
        // The enclosing block closes the file before its content is read back through the absolute
        // path.
        BinaryFile file(vok_test::wide("relative.bin"), BinaryFile::ReadWrite | BinaryFile::Create);
        EXPECT_EQ(file.write("rel", 3), 3);
    }
    EXPECT_EQ(readFile(at("relative.bin")), "rel");
}

// A failed open raises PosixError with the open's error number; nothing is
// left open.
TEST_F(BinaryFileTest, FailedOpenRaisesPosixErrorWithTheErrorNumber) {
    ASSERT_EQ(::mkdir(at("dir").c_str(), 0755), 0);
    struct Case {
        const char* name;
        std::string path;
        std::uint32_t mode;
        std::int32_t error;
        // The exception's own code, carried beside the errno value: ENOENT goes with 7 and EISDIR
        // with 42.
        std::int32_t code;
    } cases[] = {
        {"missing file", at("missing"), BinaryFile::Read, ENOENT, 7},
        {"missing directory on the way", at("nodir/file"),
         BinaryFile::ReadWrite | BinaryFile::Create, ENOENT, 7},
        {"directory opened for writing", at("dir"), BinaryFile::ReadWrite, EISDIR, 42},
    };
    // dup hands out the lowest free descriptor, and closing it frees that number again. If the
    // probe was 5 and a failed open left 5 in use, the second dup would return a higher number.
    const int probe = ::dup(0);
    ASSERT_GE(probe, 0);
    ::close(probe);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const vok_test::Raised r =
            raisedBy([&] { BinaryFile file(vok_test::wide(c.path), c.mode); });
        EXPECT_EQ(r.type, typeid(PosixError));
        EXPECT_EQ(r.osCode, c.error);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.file, "osdep/BinaryFile");
        EXPECT_EQ(r.line, 105);
        EXPECT_FALSE(r.what.empty());
    }
    // The lowest free descriptor is the same: the failures left none open.
    const int after = ::dup(0);
    EXPECT_EQ(after, probe);
    ::close(after);
}

TEST_F(BinaryFileTest, DestructorClosesTheDescriptor) {
    const int probe = ::dup(0);
    ASSERT_GE(probe, 0);
    ::close(probe);
    {
        // The inner block ends the object's life before the second probe, so it is the destructor
        // that has to free the descriptor.
        BinaryFile file(wideAt("f"), BinaryFile::ReadWrite | BinaryFile::Create);
        const int during = ::dup(0);
        EXPECT_NE(during, probe); // the file holds the lowest free descriptor
        ::close(during);
    }
    const int after = ::dup(0);
    EXPECT_EQ(after, probe);
    ::close(after);
}

TEST_F(BinaryFileTest, ReadAndWriteReturnTheOperatingSystemsCounts) {
    const std::string path = at("data");
    BinaryFile file(vok_test::wide(path), BinaryFile::ReadWrite | BinaryFile::Create);
    // Writing leaves the position at 10, so without the seek that follows, the first read would
    // meet the end of file.
    EXPECT_EQ(file.write("0123456789", 10), 10);
    EXPECT_EQ(file.seek(0, 0), 0);

    char buffer[16] = {};
    EXPECT_EQ(file.read(buffer, 4), 4);
    EXPECT_EQ(std::string(buffer, 4), "0123");
    EXPECT_EQ(file.read(buffer, 16), 6); // short count: only 6 bytes remain
    EXPECT_EQ(std::string(buffer, 6), "456789");
    EXPECT_EQ(file.read(buffer, 16), 0); // end of file raises nothing

    // A second object on the same path, opened while the first is still open. Its mode alone makes
    // the read fail.
    BinaryFile writeOnly(vok_test::wide(path), BinaryFile::Write);
    errno = 0;
    EXPECT_EQ(writeOnly.read(buffer, 1), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST_F(BinaryFileTest, SeekMovesFromEachOrigin) {
    const std::string path = at("seek");
    writeFile(path, "0123456789");
    BinaryFile file(vok_test::wide(path), BinaryFile::Read);
    struct Case {
        std::int32_t offset;
        std::int32_t origin;
        // The order of the cases matters, because the byte read after a seek moves the position
        // on. Seeking to 3 and reading leaves 4, so 2 further is 6. At the end nothing is read and
        // the position stays 10, so 1 back is 9.
        std::int32_t position;
        char next; // byte read there, 0 for end of file
    } cases[] = {
        {3, 0, 3, '3'},  // from the start
        {2, 1, 6, '6'},  // from the current position (after the read of '3')
        {-4, 2, 6, '6'}, // from the end
        {0, 2, 10, 0},   // the end itself
        {-1, 1, 9, '9'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << " from " << c.origin);
        EXPECT_EQ(file.seek(c.offset, c.origin), c.position);
        char byte = 0;
        EXPECT_EQ(file.read(&byte, 1), c.next ? 1 : 0);
        // At the end of file the byte keeps its initial 0, which is also the mark used in the
        // table.
        EXPECT_EQ(byte, c.next);
    }
    errno = 0;
    EXPECT_EQ(file.seek(-1, 0), -1); // before the start: no raise
    EXPECT_EQ(errno, EINVAL);
}

// Positions are 32-bit results: one beyond INT32_MAX cannot be returned, so
// the seek fails with EOVERFLOW and leaves the position where it was.
TEST_F(BinaryFileTest, SeekBeyondThe32BitRangeFailsAndKeepsThePosition) {
    const std::string path = at("large");
    writeFile(path, "");
    // 3 GiB without data blocks.
    if (::truncate(path.c_str(), 3LL << 30) != 0) {
        // A file system may refuse a file of this size, and then there is nothing to test.
        GTEST_SKIP() << "no sparse file of 3 GiB here";
    }
    BinaryFile file(vok_test::wide(path), BinaryFile::Read);
    const std::int32_t kMax = 0x7FFFFFFF;
    // Each case starts where the previous one ended. From 2147483647 one step further is refused
    // and the position kept, so going back by the same amount reaches 0. One GiB before the end is
    // 2 GiB, one more than fits, while 2 GiB before the end is 1 GiB and fits. The offset -kMax -
    // 1 is the smallest 32-bit value, written without overflowing.
    struct Case {
        const char* name;
        std::int32_t offset;
        std::int32_t origin;
        std::int32_t result;   // -1: EOVERFLOW
        std::int32_t position; // afterwards
    } cases[] = {
        {"the end, from the start", 0, 2, -1, 0},
        {"the largest position", kMax, 0, kMax, kMax},
        {"one beyond it", 1, 1, -1, kMax},
        {"back below it", -kMax, 1, 0, 0},
        {"1 GiB before the end", -(1 << 30), 2, -1, 0},
        {"2 GiB before the end", -kMax - 1, 2, 1 << 30, 1 << 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        errno = 0;
        EXPECT_EQ(file.seek(c.offset, c.origin), c.result);
        if (c.result == -1) {
            EXPECT_EQ(errno, EOVERFLOW);
        }
        // A seek by 0 from the current position reads the position without moving it, so the next
        // case is undisturbed.
        EXPECT_EQ(file.seek(0, 1), c.position);
    }
}

TEST_F(BinaryFileTest, SyncFlushesARegularFileAndRaisesWhereItCannot) {
    const std::string path = at("synced");
    {
        BinaryFile file(vok_test::wide(path), BinaryFile::ReadWrite | BinaryFile::Create);
        ASSERT_EQ(file.write("kept", 4), 4);
        EXPECT_NO_THROW(file.sync());
    }
    EXPECT_EQ(readFile(path), "kept");

    // A pipe has no medium to flush to.
    const std::string fifo = at("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // On Linux, opening a fifo for both reading and writing returns at once. Opened for reading
    // alone it would wait for a writer and the test would hang.
    BinaryFile pipe(vok_test::wide(fifo), BinaryFile::ReadWrite);
    const vok_test::Raised r = raisedBy([&] { pipe.sync(); });
    EXPECT_EQ(r.type, typeid(PosixError));
    // The descriptor is valid and open, but fsync does not support pipes and answers EINVAL.
    EXPECT_EQ(r.osCode, EINVAL);
    EXPECT_EQ(r.file, "osdep/BinaryFile");
    EXPECT_EQ(r.line, 177);
}

// The content a resize leaves, and the position it leaves untouched.
TEST_F(BinaryFileTest, SetSizeCutsOrZeroFillsAndKeepsThePosition) {
    struct Case {
        const char* name;
        std::size_t initial;
        std::int32_t position;
        std::int32_t size;
    } cases[] = {
        {"cut 10 to 4", 10, 2, 4},        {"cut 10 to 0", 10, 0, 0},
        {"lengthen 10 to 20", 10, 3, 20}, {"lengthen empty to 8", 0, 0, 8},
        {"same length", 10, 5, 10},       {"cut below the position", 10, 8, 4},
        {"lengthen by one", 10, 10, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = at("sized");
        const std::string original = vok_test::pattern(c.initial);
        writeFile(path, original);
        BinaryFile file(vok_test::wide(path), BinaryFile::ReadWrite);
        // The starting position is set before the resize so that a position moved by setSize can
        // be noticed.
        ASSERT_EQ(file.seek(c.position, 0), c.position);

        EXPECT_NO_THROW(file.setSize(c.size));

        EXPECT_EQ(file.seek(0, 1), c.position);
        // substr stops at the end of the original, and resize then adds the zero bytes. For 10 to
        // 20 that is the 10 old bytes and 10 zeros; for 10 to 4 just the first 4 bytes.
        std::string expected = original.substr(0, static_cast<std::size_t>(c.size));
        expected.resize(static_cast<std::size_t>(c.size), '\0');
        EXPECT_EQ(readFile(path), expected);
        // The next read starts at the old position.
        char byte = 0;
        // A cut may leave the position beyond the end: at 8 in a file cut to 4 it stays 8 and the
        // read returns 0. After lengthening 10 to 11, position 10 lies inside and the read gets
        // the one new zero byte.
        const bool inside = c.position < c.size;
        EXPECT_EQ(file.read(&byte, 1), inside ? 1 : 0);
        if (inside) {
            EXPECT_EQ(byte, expected[static_cast<std::size_t>(c.position)]);
        }
    }
}

// Which call fails shows which way the size is changed: on a read-only
// descriptor ftruncate answers EINVAL, the one-byte write EBADF. Either way
// the position is restored and the error number is the failing call's.
TEST_F(BinaryFileTest, FailedSetSizeRaisesWithTheFailingCallsError) {
    struct Case {
        const char* name;
        // Opening with Read makes both ways of resizing fail, each with its own error number. The
        // negative size uses ReadWrite, so there the size is at fault and not the access.
        std::uint32_t mode;
        std::size_t initial;
        std::int32_t size;
        std::int32_t error;
    } cases[] = {
        {"cut goes through ftruncate", BinaryFile::Read, 10, 4, EINVAL},
        {"lengthening a non-empty file writes", BinaryFile::Read, 10, 20, EBADF},
        {"lengthening an empty file goes through ftruncate", BinaryFile::Read, 0, 8, EINVAL},
        {"negative size", BinaryFile::ReadWrite, 10, -1, EINVAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = at("resized");
        const std::string original = vok_test::pattern(c.initial);
        writeFile(path, original);
        BinaryFile file(vok_test::wide(path), c.mode);
        // Away from 0 where the file has content, so a position put back can be told from one
        // merely left at the start.
        const std::int32_t position = c.initial > 0 ? 2 : 0;
        ASSERT_EQ(file.seek(position, 0), position);

        const vok_test::Raised r = raisedBy([&] { file.setSize(c.size); });
        EXPECT_EQ(r.type, typeid(PosixError));
        EXPECT_EQ(r.osCode, c.error);
        EXPECT_EQ(r.code, 42);
        EXPECT_EQ(r.file, "osdep/BinaryFile");
        // Whichever call failed, the exception reports the same line of BinaryFile.
        EXPECT_EQ(r.line, 216);
        EXPECT_EQ(file.seek(0, 1), position);
        // A failed resize leaves the content as it was, including its length.
        EXPECT_EQ(readFile(path), original);
    }
}

// A file longer than 32-bit positions reach is cut to any size asked for,
// although its end cannot be told as a 32-bit position (on the target its
// lseek answers EOVERFLOW); the position stays where it was.
TEST_F(BinaryFileTest, SetSizeCutsAFileBeyondThe32BitRange) {
    const std::int32_t kMax = 0x7FFFFFFF;
    struct Case {
        // In the last case both values are large: the file is cut to the greatest 32-bit size
        // while the position stands at 1 GiB.
        std::int32_t size;
        std::int32_t position;
    } cases[] = {{100, 10}, {0, 0}, {kMax, 1 << 30}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string path = at("large");
        writeFile(path, "head");
        // 3 GiB without data blocks.
        if (::truncate(path.c_str(), 3LL << 30) != 0) {
            GTEST_SKIP() << "no sparse file of 3 GiB here";
        }
        {
            BinaryFile file(vok_test::wide(path), BinaryFile::ReadWrite);
            ASSERT_EQ(file.seek(c.position, 0), c.position);
            const vok_test::Raised r = raisedBy([&] { file.setSize(c.size); });
            // That the end cannot be expressed as a position must not surface as an exception,
            // since the cut itself is possible.
            EXPECT_EQ(r.type, typeid(vok_test::Nothing)) << r.what;
            EXPECT_EQ(file.seek(0, 1), c.position);
        }
        // Measured by path after the block has closed the file. The file is then removed, so the
        // next case builds its 3 GiB from nothing.
        EXPECT_EQ(sizeOf(path), c.size);
        ::unlink(path.c_str());
    }
}

} // namespace
