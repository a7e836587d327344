//===- tests/files/TempDir.h - Scratch directories and file helpers -------===//
//
// Each test works in a fresh directory of its own, named by an absolute
// path, and removed with everything in it afterwards.
//===----------------------------------------------------------------------===//
#ifndef VOK_TESTS_FILES_TEMPDIR_H
#define VOK_TESTS_FILES_TEMPDIR_H

#include "StringBase.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <ftw.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace vok_test {

/// Wide string of 8-bit text, unit for byte.
inline ka::tov::WideString wide(const std::string& s) {
    std::u16string units;
    for (unsigned char c : s) {
        units.push_back(static_cast<char16_t>(c));
    }
    return ka::tov::WideString(units.c_str(), static_cast<std::uint32_t>(units.size()));
}

/// 8-bit text of a wide string whose units are all below 0x100 (exact, for
/// comparisons that must not ignore case).
inline std::string narrow(const ka::tov::WideString& s) {
    std::string out;
    for (std::uint32_t i = 0; i < s.length(); ++i) {
        out.push_back(static_cast<char>(s[i]));
    }
    return out;
}

inline bool exists(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

inline bool isDir(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

inline void writeFile(const std::string& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

inline std::string readFile(const std::string& path) {
    std::string bytes;
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        ADD_FAILURE() << "cannot open " << path;
        return bytes;
    }
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

/// Whether the file at path holds exactly bytes; a failure tells the sizes
/// and the first differing offset rather than printing the contents.
inline ::testing::AssertionResult holds(const std::string& path, const std::string& bytes) {
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) {
        return ::testing::AssertionFailure() << path << " is missing";
    }
    const std::string found = readFile(path);
    if (found == bytes) {
        return ::testing::AssertionSuccess();
    }
    std::size_t i = 0;
    while (i < found.size() && i < bytes.size() && found[i] == bytes[i]) {
        ++i;
    }
    return ::testing::AssertionFailure() << path << " holds " << found.size() << " bytes, "
                                         << bytes.size() << " expected, first difference at " << i;
}

/// n bytes of a pattern that shows misplaced blocks.
inline std::string pattern(std::size_t n) {
    std::string bytes(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    }
    return bytes;
}

/// A fresh directory per test; the current directory is restored and the
/// directory removed with its contents afterwards.
class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* base = std::getenv("TMPDIR");
        std::string templ = std::string(base && *base ? base : "/tmp") + "/vok-files-XXXXXX";
        ASSERT_NE(::mkdtemp(&templ[0]), nullptr);
        char real[4096];
        ASSERT_NE(::realpath(templ.c_str(), real), nullptr);
        root_ = real;
        ASSERT_NE(::getcwd(cwd_, sizeof cwd_), nullptr);
        oldMask_ = ::umask(022);
    }

    void TearDown() override {
        ::umask(oldMask_);
        if (cwd_[0] != '\0') {
            EXPECT_EQ(::chdir(cwd_), 0);
        }
        if (!root_.empty()) {
            // Open up directories a test made read-only, then remove all.
            ::nftw(root_.c_str(), openEntry, 16, FTW_PHYS);
            ::nftw(root_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
        }
    }

    /// Absolute path of a name inside the test's directory.
    std::string at(const std::string& name) const { return root_ + "/" + name; }
    ka::tov::WideString wideAt(const std::string& name) const { return wide(at(name)); }

    std::string root_;

private:
    static int openEntry(const char* path, const struct stat*, int type, struct FTW*) {
        if (type == FTW_D || type == FTW_DNR) {
            ::chmod(path, 0700);
        }
        return 0;
    }
    static int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
        ::remove(path);
        return 0;
    }

    char cwd_[4096] = {};
    mode_t oldMask_ = 022;
};

} // namespace vok_test

#endif // VOK_TESTS_FILES_TEMPDIR_H
