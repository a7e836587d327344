//===- FileCallsTest.cpp - The calls behind copy and resize ---------------===//
//
// Linked with --wrap for read, write and ftruncate (see CMakeLists.txt), so
// the tests see each call the library makes and the sizes it asks for.
//===----------------------------------------------------------------------===//
#include "osdep/BinaryFile.h"
#include "osdep/path.h"

#include "CallRecorder.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using ka::tov::osdep::BinaryFile;
using ka::tov::osdep::Path;
using vok_test::FileCall;

class FileCallsTest : public vok_test::TempDirTest {};

std::vector<long> sizesOf(const std::vector<FileCall>& calls, FileCall::Kind kind, bool result) {
    std::vector<long> sizes;
    for (const FileCall& c : calls) {
        if (c.kind == kind) {
            sizes.push_back(result ? c.result : c.requested);
        }
    }
    return sizes;
}

TEST_F(FileCallsTest, CopyMovesDataInBlocksOf4096) {
    struct Case {
        std::size_t size;
        std::vector<long> writes;
    } cases[] = {
        {10000, {4096, 4096, 1808}},
        {8192, {4096, 4096}},
        {100, {100}},
        {0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string bytes = vok_test::pattern(c.size);
        vok_test::writeFile(at("source"), bytes);
        std::vector<FileCall> calls;
        {
            vok_test::CallRecording recording;
            Path::copyFile(wideAt("source"), wideAt("copy"), true);
            calls = recording.calls();
        }
        EXPECT_EQ(sizesOf(calls, FileCall::Write, false), c.writes);
        EXPECT_EQ(sizesOf(calls, FileCall::Write, true), c.writes);
        // Every read asks for a whole block; the last one finds the end.
        std::vector<long> reads = c.writes;
        reads.push_back(0);
        EXPECT_EQ(sizesOf(calls, FileCall::Read, true), reads);
        EXPECT_EQ(sizesOf(calls, FileCall::Read, false), std::vector<long>(reads.size(), 4096));
        EXPECT_EQ(vok_test::readFile(at("copy")), bytes);
    }
}

// A non-empty file grows by one zero byte written at the new end; a cut, an
// unchanged length and an empty file go through ftruncate.
TEST_F(FileCallsTest, SetSizeChoosesBetweenFtruncateAndTheOneByteWrite) {
    struct Case {
        const char* name;
        std::size_t initial;
        std::int32_t size;
        std::vector<long> truncates;
        std::vector<long> writeOffsets;
    } cases[] = {
        {"cut 10 to 4", 10, 4, {4}, {}},
        {"lengthen 10 to 20", 10, 20, {}, {19}},
        {"lengthen empty to 8", 0, 8, {8}, {}},
        {"same length", 10, 10, {10}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vok_test::writeFile(at("sized"), vok_test::pattern(c.initial));
        BinaryFile file(wideAt("sized"), BinaryFile::ReadWrite);
        std::vector<FileCall> calls;
        {
            vok_test::CallRecording recording;
            file.setSize(c.size);
            calls = recording.calls();
        }
        EXPECT_EQ(sizesOf(calls, FileCall::Truncate, false), c.truncates);
        std::vector<long> offsets;
        for (const FileCall& call : calls) {
            if (call.kind == FileCall::Write) {
                EXPECT_EQ(call.requested, 1);
                offsets.push_back(call.offset);
            }
        }
        EXPECT_EQ(offsets, c.writeOffsets);
    }
}

} // namespace
