//===- tests/paths/CurrentDirectoryTest.cpp - Current directory -----------===//
//
// Each case moves the process into a scratch directory of its own and back.
//===----------------------------------------------------------------------===//

#include "osdep/OSException.h"
#include "osdep/path.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using ka::tov::WideString;
using ka::tov::osdep::Path;
using ka::tov::osdep::PosixError;

// Tests the path functions that depend on the process's current directory, in normal use, at the
// limit of the name length and when the directory is gone. The fixture remembers the starting
// directory, enters a fresh scratch directory and undoes both afterwards, while enter goes one
// level deeper and records what to remove. Expected texts come from the system's own getcwd,
// widened byte by byte, and are compared unit by unit. The current directory belongs to the whole
// process, so these cases must not run in parallel threads.
std::u16string units(const WideString& s) {
    return std::u16string(s.begin(), s.end());
}

/// Byte for unit, as the current directory's text is widened.
std::u16string widened(const std::string& s) {
    std::u16string out;
    // Going through unsigned char keeps high bytes positive: 0xC3 becomes the unit 0x00C3, where a
    // signed char would give 0xFFC3.
    for (unsigned char c : s)
        out.push_back(static_cast<char16_t>(c));
    return out;
}

// Gives an empty string when getcwd fails, which SetUp checks before it relies on the result.
std::string hostCurrentDirectory() {
    std::vector<char> buffer(PATH_MAX + 1);
    const char* cwd = ::getcwd(buffer.data(), buffer.size());
    return cwd != nullptr ? std::string(cwd) : std::string();
}

class CurrentDirectory : public ::testing::Test {
protected:
    void SetUp() override {
        m_Original = hostCurrentDirectory();
        ASSERT_FALSE(m_Original.empty());
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern =
            std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/vok-paths-XXXXXX";
        // mkdtemp replaces the X's in place, so pattern has to be writable and holds the real name
        // afterwards.
        ASSERT_NE(::mkdtemp(&pattern[0]), nullptr);
        m_Scratch = pattern;
        ASSERT_EQ(::chdir(m_Scratch.c_str()), 0);
        // The name as the operating system reports it (TMPDIR may hold links).
        m_Scratch = hostCurrentDirectory();
    }

    void TearDown() override {
        // Moves out first, so that the scratch directory is no longer in use when it is removed.
        // rmdir takes only empty directories, hence the reverse order below.
        EXPECT_EQ(::chdir(m_Original.c_str()), 0);
        // Innermost first.
        for (auto it = m_Made.rbegin(); it != m_Made.rend(); ++it)
            ::rmdir(it->c_str());
        ::rmdir(m_Scratch.c_str());
    }

    /// Makes the directory name inside the current one and enters it.
    void enter(const std::string& name) {
        // A failed assertion here returns from enter only; the calling test goes on.
        ASSERT_EQ(::mkdir(name.c_str(), 0700), 0) << name;
        ASSERT_EQ(::chdir(name.c_str()), 0) << name;
        m_Made.push_back(hostCurrentDirectory());
    }

    std::string m_Original;
    std::string m_Scratch;
    // Absolute names, outermost first. A test that removes a directory itself also drops its
    // entry.
    std::vector<std::string> m_Made;
};

TEST_F(CurrentDirectory, IsTheOperatingSystemsDirectoryByteForUnit) {
    EXPECT_EQ(units(Path::currentDirectory()), widened(m_Scratch));
    // Bytes above 0x7F are not decoded: the UTF-8 bytes of "é" are two units.
    enter("\xC3\xA9");
    EXPECT_EQ(units(Path::currentDirectory()), widened(m_Scratch + "/\xC3\xA9"));
}

TEST_F(CurrentDirectory, MakeAbsoluteJoinsRelativePathsWithoutResolvingThem) {
    const std::u16string cwd = widened(m_Scratch);
    const struct {
        const char16_t* path;
        std::u16string result;
    } cases[] = {
        {u".", cwd},       {u"x", cwd + u"/x"}, {u"./x", cwd + u"/./x"}, {u"../x", cwd + u"/../x"},
        {u"", cwd + u"/"}, {u"/y", u"/y"},      {u"C:/y", u"C:/y"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path)));
        EXPECT_EQ(units(Path::makeAbsolute(WideString(c.path))), c.result);
    }
}

TEST_F(CurrentDirectory, RemovedDirectoryRaisesPosixErrorWithItsErrorNumber) {
    enter("gone");
    // The process stays inside the removed directory, so asking for its name fails with ENOENT.
    ASSERT_EQ(::rmdir(m_Made.back().c_str()), 0);
    m_Made.pop_back();
    // The first pass asks directly, the second through makeAbsolute, which needs the current
    // directory because "x" is relative. Both must raise the same error.
    for (int i = 0; i < 2; ++i) {
        try {
            if (i == 0)
                Path::currentDirectory();
            else
                Path::makeAbsolute(WideString(u"x"));
            ADD_FAILURE() << "no exception from call " << i;
        } catch (const PosixError& e) {
            EXPECT_EQ(e.whatcode(), ENOENT);
            EXPECT_EQ(e.getErrorCode(), 7);
            EXPECT_STREQ(e.getFile(), "osdep/path");
            EXPECT_NE(e.getLine(), 0);
        }
    }
}

TEST_F(CurrentDirectory, NameLongerThanTheBufferRaisesRatherThanTruncates) {
    // Five levels of 250 bytes make a name well beyond 1024 bytes.
    const std::string level(250, 'd');
    // Each level adds 251 bytes with its separator, so five add 1255 and pass 1024 however short
    // the scratch name is.
    for (int i = 0; i < 5; ++i)
        enter(level);
    ASSERT_GT(hostCurrentDirectory().size(), 1024u);
    try {
        Path::currentDirectory();
        FAIL() << "no exception";
    } catch (const PosixError& e) {
        // ERANGE is getcwd's answer to a buffer that is too small. The error code differs with the
        // errno: 42 here, 7 for ENOENT.
        EXPECT_EQ(e.whatcode(), ERANGE);
        EXPECT_EQ(e.getErrorCode(), 42);
    }
}

TEST_F(CurrentDirectory, NameThatJustFitsTheBufferIsReturnedWhole) {
    // 1023 bytes and the terminator fill the buffer exactly.
    std::string expected = m_Scratch;
    // Each round adds 201 bytes, and the loop stops once another would reach 1023, which leaves at
    // most 200 for the last name. From a scratch name of 30 bytes, four rounds give 834, and the
    // last name gets 1023 - 834 - 1 = 188 bytes.
    while (expected.size() + 1 + 200 < 1023) {
        enter(std::string(200, 'e'));
        expected += "/" + std::string(200, 'e');
    }
    const std::string last(1023 - expected.size() - 1, 'f');
    enter(last);
    expected += "/" + last;
    ASSERT_EQ(expected.size(), 1023u);
    EXPECT_EQ(units(Path::currentDirectory()), widened(expected));
}

} // namespace
