//===- tests/files/BinaryFileFaultSweepTest.cpp - BinaryFile under faults -===//
//
// Each member of BinaryFile with every one of its file calls failed in turn
// (FaultSweep.h). Opening, flushing and resizing either succeed or raise
// PosixError with the failing call's number, leaving the file as it was;
// read, write and seek answer what really happened: the full count, a
// short count of bytes really moved, or -1 with the failing call's errno
// and the position where it was.
//===----------------------------------------------------------------------===//
#include "osdep/BinaryFile.h"

#include "FaultSweep.h"
#include "FileFaults.h"
#include "Raised.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <set>
#include <string>

namespace {

using ka::tov::osdep::BinaryFile;
using ka::tov::osdep::PosixError;
using vok_test::Answer;
using vok_test::FileFault;
using vok_test::FileFaults;
using vok_test::Tree;
using vok_test::writeFile;

// Puts BinaryFile through sweeps in which file calls fail, and compares the answer, the
// directory's content and the file position with what a caller may rely on. For most members the
// fixture builds the sweep: prepare writes and opens the file, the test supplies the act, observe
// records the position, finish destroys the object and check judges the run. Members that raise
// share one check, while read, write and seek bring their own because they answer with counts or
// positions. The last two tests set their faults by hand, since they count how often a call is
// made.
const std::string kData = vok_test::pattern(6000);

class BinaryFileFaultSweepTest : public vok_test::TempDirTest {
protected:
    // Optional, so that a run can build a fresh BinaryFile with emplace and close it with reset.
    // The sweep's lambdas all reach the object through this field.
    std::optional<BinaryFile> file_;
    long positionAfter_ = -1; ///< the file position right after a run

    /// A sweep over a file f holding initial, opened with mode and moved to
    /// position before each run.
    vok_test::Sweep over(const std::string& initial, std::uint32_t mode, std::int32_t position) {
        vok_test::Sweep s;
        s.root = root_;
        // The arguments are captured by value because this runs after over has returned, when a
        // temporary string passed as initial is gone. Capturing this ties the sweep to the life of
        // the fixture.
        s.prepare = [this, initial, mode, position] {
            writeFile(at("f"), initial);
            file_.emplace(wideAt("f"), mode);
            // The assertion leaves just this lambda, not the test, when the starting position
            // cannot be reached.
            ASSERT_EQ(file_->seek(position, 0), position);
        };
        // A move by 0 from the current position changes nothing and returns that position. It has
        // to happen before finish destroys the object.
        s.observe = [this] { positionAfter_ = file_->seek(0, 1); };
        s.finish = [this] { file_.reset(); };
        return s;
    }

    /// The checks of a member that raises: PosixError with the fault's
    /// number and the file and position as before, or success with both
    /// as they are to be.
    void raisingMember(vok_test::Sweep& s, const Tree& before, const Tree& done,
                       long positionBefore) {
        s.check = [before, done, positionBefore, this](const Answer& a, const FileFault* fault) {
            // The fault is not looked at here: a run may succeed although a call was failed, for
            // instance when an interrupted call is repeated.
            if (!a.raisedAny()) {
                EXPECT_TRUE(vok_test::isOneOf(a, {done}));
                EXPECT_EQ(positionAfter_, positionBefore);
                return;
            }
            // An exception in a run without a fault is a failure of the test.
            ASSERT_NE(fault, nullptr) << a.raised.what;
            EXPECT_EQ(a.raised.type, typeid(PosixError)) << a.raised.what;
            EXPECT_TRUE(vok_test::tellsTheFault(a, *fault));
            // A resize that cannot put the position back says so in its message, and then the
            // position is unknown and goes unchecked. The message also decides which tree is
            // expected: done if it says the size was changed, before otherwise.
            if (a.raised.what.find("the position could not be restored") != std::string::npos) {
                // The size as its message says; the position is not kept.
                const bool changed =
                    a.raised.what.find("the size was changed") != std::string::npos;
                EXPECT_TRUE(vok_test::isOneOf(a, {changed ? done : before}));
            } else {
                EXPECT_TRUE(vok_test::isOneOf(a, {before}));
                EXPECT_EQ(positionAfter_, positionBefore);
            }
        };
        EXPECT_GT(vok_test::runSweep(s), 0u);
    }
};

TEST_F(BinaryFileFaultSweepTest, Open) {
    struct Case {
        const char* name;
        bool exists;
        std::uint32_t mode;
        Tree done;
        // A failed truncating open must still leave all 6000 bytes, and a failed creating open
        // must leave no file, hence the empty tree.
        Tree failed;
    } cases[] = {
        {"read an existing file", true, BinaryFile::Read, {{"f", kData}}, {{"f", kData}}},
        {"truncate an existing file",
         true,
         BinaryFile::ReadWrite | BinaryFile::Create | BinaryFile::Truncate,
         {{"f", ""}},
         {{"f", kData}}},
        {"create a new file", false, BinaryFile::ReadWrite | BinaryFile::Create, {{"f", ""}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built by hand rather than with over, because opening is itself the act here and there is
        // no open file whose position could be observed.
        vok_test::Sweep s;
        s.root = root_;
        s.prepare = [&] {
            if (c.exists) {
                writeFile(at("f"), kData);
            }
        };
        // The object dies inside the act, so the close in its destructor is swept along with the
        // open.
        s.act = [&](Answer&) { BinaryFile file(wideAt("f"), c.mode); };
        s.check = [&](const Answer& a, const FileFault* fault) {
            if (!a.raisedAny()) {
                EXPECT_TRUE(vok_test::isOneOf(a, {c.done}));
                return;
            }
            ASSERT_NE(fault, nullptr) << a.raised.what;
            EXPECT_EQ(a.raised.type, typeid(PosixError));
            // The line number carried by the exception is fixed here and again in BinaryFileTest,
            // so both must follow when the raising statement moves.
            EXPECT_EQ(a.raised.line, 105);
            EXPECT_TRUE(vok_test::tellsTheFault(a, *fault));
            EXPECT_TRUE(vok_test::isOneOf(a, {c.failed}));
        };
        EXPECT_GT(vok_test::runSweep(s), 0u);
    }
}

TEST_F(BinaryFileFaultSweepTest, Write) {
    vok_test::Sweep s = over("", BinaryFile::ReadWrite, 0);
    s.act = [&](Answer& a) { a.value = file_->write(kData.data(), 6000); };
    s.check = [&](const Answer& a, const FileFault* fault) {
        if (a.value == -1) {
            ASSERT_NE(fault, nullptr);
            // A fault that stays can outlast the bounded repetitions and come back as EINTR. One
            // that does not stay must have been overcome by repeating the call.
            if (!fault->stays()) {
                EXPECT_NE(fault->error, EINTR) << "an interrupted write is made again";
            }
            EXPECT_EQ(a.error, fault->error);
            // A result of -1 promises that nothing was moved: the file is still empty and the
            // position still 0.
            EXPECT_TRUE(vok_test::isOneOf(a, {{{"f", ""}}}));
            EXPECT_EQ(positionAfter_, 0);
            return;
        }
        // What the count says was written is there, and no more.
        ASSERT_GE(a.value, 0);
        // With no fault, or one that fails a call outright, the answer is all or nothing: 6000 or
        // -1. Other faults may leave a short count; if 2500 is answered, the file must hold the
        // first 2500 bytes of kData and the position must be 2500.
        if (fault == nullptr || fault->transfer == FileFault::Fail) {
            EXPECT_EQ(a.value, 6000); // an interrupted call is made again
        }
        const std::size_t n = static_cast<std::size_t>(a.value);
        EXPECT_TRUE(vok_test::isOneOf(a, {{{"f", kData.substr(0, n)}}}));
        EXPECT_EQ(positionAfter_, a.value);
    };
    s.retry = false;
    EXPECT_GT(vok_test::runSweep(s), 0u);
}

TEST_F(BinaryFileFaultSweepTest, Read) {
    vok_test::Sweep s = over(kData, BinaryFile::Read, 0);
    // Declared outside the act so that check can compare the bytes after the local buffer is gone.
    std::string got;
    s.act = [&](Answer& a) {
        char buffer[6000];
        a.value = file_->read(buffer, sizeof buffer);
        // A result of -1 must not be cast to size_t, where it would become a huge length, so a
        // failure stores an empty string.
        got.assign(buffer, a.value > 0 ? static_cast<std::size_t>(a.value) : 0);
    };
    s.check = [&](const Answer& a, const FileFault* fault) {
        EXPECT_TRUE(vok_test::isOneOf(a, {{{"f", kData}}}));
        if (a.value == -1) {
            ASSERT_NE(fault, nullptr);
            if (!fault->stays()) {
                EXPECT_NE(fault->error, EINTR) << "an interrupted read is made again";
            }
            EXPECT_EQ(a.error, fault->error);
            EXPECT_EQ(positionAfter_, 0);
            return;
        }
        // Zero would mean end of file, which cannot be right at the start of 6000 bytes.
        ASSERT_GT(a.value, 0);
        if (fault == nullptr || fault->transfer == FileFault::Fail) {
            EXPECT_EQ(a.value, 6000); // an interrupted call is made again
        }
        EXPECT_TRUE(got == kData.substr(0, static_cast<std::size_t>(a.value)));
        EXPECT_EQ(positionAfter_, a.value);
    };
    s.retry = false;
    EXPECT_GT(vok_test::runSweep(s), 0u);
}

TEST_F(BinaryFileFaultSweepTest, Seek) {
    struct Case {
        std::int32_t offset;
        std::int32_t origin;
        // Counted from position 100 in a file of 6000 bytes: 4000 from the start is 4000, 50 from
        // the current position is 150, and 10 before the end is 5990.
        long expected;
    } cases[] = {{4000, 0, 4000}, {50, 1, 150}, {-10, 2, 5990}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "seek(" << c.offset << ", " << c.origin << ")");
        vok_test::Sweep s = over(kData, BinaryFile::Read, 100);
        s.act = [&](Answer& a) { a.value = file_->seek(c.offset, c.origin); };
        s.check = [&](const Answer& a, const FileFault* fault) {
            EXPECT_TRUE(vok_test::isOneOf(a, {{{"f", kData}}}));
            // Unlike read and write, seek is held to no rule about EINTR: the fault's number comes
            // back as it is.
            if (a.value == -1) {
                ASSERT_NE(fault, nullptr);
                EXPECT_EQ(a.error, fault->error);
                EXPECT_EQ(positionAfter_, 100); // where it was
                return;
            }
            EXPECT_EQ(a.value, c.expected);
            EXPECT_EQ(positionAfter_, c.expected);
        };
        s.retry = false;
        EXPECT_GT(vok_test::runSweep(s), 0u);
    }
}

TEST_F(BinaryFileFaultSweepTest, SetSize) {
    struct Case {
        const char* name;
        std::string initial;
        std::int32_t size;
        std::int32_t position;
    } cases[] = {
        {"cut", kData, 4000, 100},
        {"lengthen", kData, 9000, 100},
        {"lengthen an empty file", "", 8, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vok_test::Sweep s = over(c.initial, BinaryFile::ReadWrite, c.position);
        s.act = [&](Answer&) { file_->setSize(c.size); };
        std::string resized = c.initial;
        // Cutting to 4000 keeps the first 4000 bytes, lengthening to 9000 appends 3000 zero bytes,
        // and the empty file becomes 8 zero bytes.
        resized.resize(static_cast<std::size_t>(c.size), '\0');
        raisingMember(s, {{"f", c.initial}}, {{"f", resized}}, c.position);
    }
}

TEST_F(BinaryFileFaultSweepTest, Sync) {
    vok_test::Sweep s = over(kData, BinaryFile::ReadWrite, 100);
    s.act = [&](Answer&) { file_->sync(); };
    // Both trees are the same because flushing changes neither content nor position.
    raisingMember(s, {{"f", kData}}, {{"f", kData}}, 100);
}

// A call interrupted InterruptedRetries times in a row is made once more and
// succeeds; interrupted once more than that, it fails with EINTR, having
// been made InterruptedRetries + 1 times.
TEST_F(BinaryFileFaultSweepTest, AnInterruptedCallIsMadeAgainABoundedNumberOfTimes) {
    using vok_test::CallKind;
    const unsigned bound = BinaryFile::InterruptedRetries;
    struct Case {
        const char* name;
        CallKind call;
        // Members that report failure by raising return 0 here, so -1 can come from read and write
        // alone.
        std::function<long()> act; // the result; -1 for a failure
    } cases[] = {
        {"open", CallKind::Open,
         [&] {
             BinaryFile file(wideAt("f"), BinaryFile::Read);
             return 0L;
         }},
        {"read", CallKind::Read,
         [&] {
             char buffer[100];
             return static_cast<long>(file_->read(buffer, sizeof buffer));
         }},
        {"write", CallKind::Write,
         [&] { return static_cast<long>(file_->write(kData.data(), 100)); }},
        {"sync", CallKind::Sync,
         [&] {
             file_->sync();
             return 0L;
         }},
        {"setSize, cut", CallKind::Ftruncate,
         [&] {
             file_->setSize(10);
             return 0L;
         }},
        {"setSize, lengthen", CallKind::Write,
         [&] {
             // 7000 lies beyond the 6000 bytes present. Lengthening a file that is not empty goes
             // through a write, so that is the call interrupted and counted, while the cut above
             // uses ftruncate.
             file_->setSize(7000);
             return 0L;
         }},
    };
    for (const Case& c : cases) {
        for (unsigned interruptions : {bound, bound + 1}) {
            SCOPED_TRACE(testing::Message()
                         << c.name << ", interrupted " << interruptions << " times");
            writeFile(at("f"), kData);
            // Opened before the faults are set up, so this open is neither interrupted nor
            // counted.
            file_.emplace(wideAt("f"), BinaryFile::ReadWrite);
            long result = 0;
            int error = 0;
            unsigned calls = 0;
            vok_test::Raised r;
            {
                FileFaults faults({{c.call, 1, EINTR, FileFault::Fail, interruptions}});
                r = vok_test::raisedBy([&] { result = c.act(); });
                // Copied at once, before counting or destroying anything can overwrite errno.
                error = errno;
                calls = faults.count(c.call);
            }
            file_.reset();
            // The count is the same on both sides of the bound. With a bound of 3, three
            // interruptions and a success make 4 calls, and so do four interruptions.
            EXPECT_EQ(calls, bound + 1);
            if (interruptions == bound) {
                EXPECT_EQ(r.type, typeid(vok_test::Nothing)) << r.what;
                EXPECT_NE(result, -1);
            } else if (r.type == typeid(vok_test::Nothing)) {
                EXPECT_EQ(result, -1);
                EXPECT_EQ(error, EINTR);
            } else {
                EXPECT_EQ(r.type, typeid(PosixError)) << r.what;
                EXPECT_EQ(r.osCode, EINTR);
            }
        }
    }
}

// close is made once: the descriptor is gone after it, whatever it answers.
// A failing close raises with its number, and the object closes no more.
TEST_F(BinaryFileFaultSweepTest, CloseReportsItsFailureAndIsNotMadeAgain) {
    using vok_test::CallKind;
    for (int error : {EIO, EINTR}) {
        SCOPED_TRACE(error);
        // Taken before the file is opened, so the comparison at the end shows whether its
        // descriptor is really gone.
        const std::set<int> before = vok_test::openDescriptors();
        writeFile(at("f"), kData);
        std::optional<BinaryFile> file;
        file.emplace(wideAt("f"), BinaryFile::ReadWrite);
        vok_test::Raised r;
        unsigned closes = 0;
        {
            FileFaults faults({{CallKind::Close, 1, error}});
            r = vok_test::raisedBy([&] { file->close(); });
            // Destroyed while the calls are still being counted, so a second close from the
            // destructor would show up in closes.
            file.reset();
            closes = faults.count(CallKind::Close);
        }
        EXPECT_EQ(r.type, typeid(PosixError)) << r.what;
        EXPECT_EQ(r.osCode, error);
        EXPECT_EQ(r.file, "osdep/BinaryFile");
        EXPECT_EQ(r.line, 230);
        EXPECT_EQ(closes, 1u);
        EXPECT_EQ(vok_test::openDescriptors(), before);
    }
}

} // namespace
