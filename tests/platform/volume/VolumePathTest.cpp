//===- VolumePathTest.cpp - Host paths of the target's volume -------------===//
//
// The one mapping of target paths below the target root: which paths are on
// the target's volume, how "." and ".." and the root's trailing slashes are
// resolved, where a path stops fitting, and the case rule on a real
// directory. In builds without a sanitizer the program counts its heap
// operations: the mapping makes none.
//===----------------------------------------------------------------------===//

#if VOK_COUNT_HEAP
#include "HeapCount.h"
#endif

#include "../../files/TempDir.h"

#include <vxVolumePath.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <ftw.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using vxvolume::hostPath;
using vxvolume::LastComponent;
using vxvolume::matchIgnoringCase;
using vxvolume::onTargetVolume;

TEST(VolumePath, OnlyPathsOfTheVolumeCAreTargetPaths) {
    const struct {
        const char* path;
        bool target;
    } cases[] = {
        {"/c", true},        {"/c/", true},         {"/c/x", true},   {"/C/x", true},
        {"//c//x", true},    {"/ca", false},        {"/cx/y", false}, {"/usr/c", false},
        {"/tmp/c/x", false}, {"/proc/self", false}, {"c/x", false},   {"./c/x", false},
        {"/./c/x", false},   {"/d/x", false},       {"/", false},     {"", false},
        {nullptr, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(onTargetVolume(c.path), c.target) << (c.path != nullptr ? c.path : "(null)");
}

struct MappingCase {
    const char* root; // null: none
    std::string path; // may hold a NUL: the call sees what comes before it
    const char* host; // null: the path itself, unchanged
};

// Under a root that does not exist, so that no spelling changes.
TEST(VolumePath, TargetPathsMapBelowTheRootAndNeverAboveIt) {
    const std::string rootWithNul("/r\0/elsewhere", 13);
    const MappingCase cases[] = {
        {"/r", "/c/x", "/r/c/x"},
        {"/r/", "/c/x", "/r/c/x"},
        {"/r///", "/c/x", "/r/c/x"},
        {"/", "/c/x", "/c/x"},
        {"/r", "/c", "/r/c"},
        {"/r", "/C/X", "/r/C/X"},
        {"/r", "//c//x", "/r/c/x"},
        {"/r", "/c/x/", "/r/c/x/"},
        {"/r", "/c/./x/.", "/r/c/x"},
        {"/r", "/c/a/../b", "/r/c/b"},
        {"/r", "/c/..", "/r/"},
        {"/r", "/c/../..", "/r/"},
        {"/r", "/c/../../../etc/passwd", "/r/etc/passwd"},
        {"/r", "/c/a/../../../../c/b", "/r/c/b"},
        {"/r", "/c/..x/.y", "/r/c/..x/.y"},
        {"/r", std::string("/c/x\0/../../../etc", 18), "/r/c/x"},
        {rootWithNul.c_str(), "/c/x", "/r/c/x"},
        // Host paths, relative ones included, and no root at all.
        {"/r", "/usr/lib/libc.so.6", nullptr},
        {"/r", "/tmp/c/x", nullptr},
        {"/r", "c/x", nullptr},
        {"/r", "./c/x", nullptr},
        {"/r", "../c/x", nullptr},
        {"/r", "/./c/x", nullptr},
        {"/r", "", nullptr},
        {nullptr, "/c/x", nullptr},
        {"", "/c/x", nullptr},
    };
    for (const MappingCase& c : cases) {
        char buffer[vxvolume::kPathSize];
        int error = 0;
        const char* path = c.path.c_str();
        const char* host = hostPath(c.root, path, buffer, sizeof buffer, &error);
        if (c.host == nullptr) {
            EXPECT_EQ(host, path) << path;
            continue;
        }
        ASSERT_NE(host, nullptr) << path;
        EXPECT_EQ(host, buffer) << path;
        EXPECT_STREQ(host, c.host) << path;
    }
}

struct FitCase {
    const char* root;
    const char* path;
    const char* host; // null: does not fit
};

// A host path fits when it and its NUL fit into the buffer, whatever the
// path looked like before "." and ".." were resolved, as long as the path
// itself fits.
TEST(VolumePath, APathThatDoesNotFitIsRefusedWithENAMETOOLONG) {
    const std::size_t kSize = 16;
    const FitCase cases[] = {
        {"/root", "/c/abcdefg", "/root/c/abcdefg"}, // 15 and the NUL
        {"/root", "/c/abcdefgh", nullptr},          {"/root/", "/c/abcdefg", "/root/c/abcdefg"},
        {"/root", "/c/abcdef/", "/root/c/abcdef/"}, {"/root", "/c/abcdefg/", nullptr},
        {"/root", "/c/abcdefgh/..", "/root/c"},     {"/root", "/c/./././././", "/root/c/"},
        {"/root", "/c/abcdefghijklm", nullptr}, // the path alone fills the buffer
        {"/rootrootrootroo", "/c", nullptr},        {"/rootrootrootr", "/c", nullptr},
        {"/rootrootroot", "/c", "/rootrootroot/c"},
    };
    for (const FitCase& c : cases) {
        std::vector<char> buffer(kSize, 'z');
        int error = 0;
        errno = 0;
        const char* host = hostPath(c.root, c.path, buffer.data(), buffer.size(), &error);
        if (c.host == nullptr) {
            EXPECT_EQ(host, nullptr) << c.root << c.path;
            EXPECT_EQ(error, ENAMETOOLONG) << c.root << c.path;
        } else {
            EXPECT_STREQ(host, c.host) << c.root << c.path;
        }
        EXPECT_EQ(errno, 0) << c.root << c.path;
    }
}

// A directory standing for the target's root, with entries spelled in mixed
// case; removed afterwards.
class VolumeCase : public vok_test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        m_root = root_;
        for (const char* dir : {"c", "c/Tarva", "c/Tarva/System", "c/dup", "c/DUP"})
            ASSERT_EQ(::mkdir(at(dir).c_str(), 0755), 0) << dir;
        for (const char* file :
             {"c/Tarva/System/Mine.cfg", "c/a{b", "c/\xe9t\xe9.cfg", "c/Tarva/i.cfg"}) {
            const int fd = ::open(at(file).c_str(), O_WRONLY | O_CREAT, 0644);
            ASSERT_GE(fd, 0) << file;
            ::close(fd);
        }
        ASSERT_EQ(::symlink("nowhere", at("c/Dangling").c_str()), 0);
    }

    std::string m_root;
};

struct SpellingCase {
    const char* path;
    const char* below; // the host path below the root
    LastComponent last;
};

TEST_F(VolumeCase, ComponentsMatchIgnoringTheCaseOfAToZOnly) {
    const LastComponent match = LastComponent::Match;
    const SpellingCase cases[] = {
        {"/c/Tarva/System/Mine.cfg", "c/Tarva/System/Mine.cfg", match},
        {"/C/TARVA/SYSTEM/MINE.CFG", "c/Tarva/System/Mine.cfg", match},
        {"/c/tarva/system/mine.cfg", "c/Tarva/System/Mine.cfg", match},
        // A new name keeps its spelling in the directory found ignoring case.
        {"/c/tarva/system/New.cfg", "c/Tarva/System/New.cfg", match},
        // Nothing below a missing component is looked for.
        {"/c/TARVA/missing/SYSTEM/x", "c/Tarva/missing/SYSTEM/x", match},
        // The spelling that exists as given wins.
        {"/c/dup", "c/dup", match},
        {"/c/DUP", "c/DUP", match},
        // A link counts as an entry, whatever it names.
        {"/c/dangling", "c/Dangling", match},
        // Only a-z: not '[' for '{', not the Latin-1 letters.
        {"/c/A[B", "c/A[B", match},
        {"/c/A{B", "c/a{b", match},
        {"/c/\xc9T\xc9.CFG", "c/\xc9T\xc9.CFG", match},
        {"/c/\xe9T\xe9.CFG", "c/\xe9t\xe9.cfg", match},
        {"/c/TARVA/I.CFG", "c/Tarva/i.cfg", match},
        // The new name of an entry being renamed keeps the caller's spelling.
        {"/c/tarva/system/MINE.CFG", "c/Tarva/System/MINE.CFG", LastComponent::Keep},
        {"/c/tarva/system/", "c/Tarva/system/", LastComponent::Keep},
    };
    for (const SpellingCase& c : cases) {
        char buffer[vxvolume::kPathSize];
        int error = 0;
        errno = 4711;
        const char* host = hostPath(m_root.c_str(), c.path, buffer, sizeof buffer, &error, c.last);
        EXPECT_EQ(errno, 4711) << c.path;
        ASSERT_NE(host, nullptr) << c.path;
        EXPECT_EQ(std::string(host), at(c.below)) << c.path;
    }
}

TEST_F(VolumeCase, TheRootComesFromVokTargetRootForTargetPathsOnly) {
    char buffer[vxvolume::kPathSize];
    int error = 0;
    ASSERT_EQ(::setenv("VOK_TARGET_ROOT", m_root.c_str(), 1), 0);
    EXPECT_EQ(std::string(hostPath("/C/tarva", buffer, sizeof buffer, &error)), at("c/Tarva"));
    const char* host = "/usr/c/tarva";
    EXPECT_EQ(hostPath(host, buffer, sizeof buffer, &error), host);
    ASSERT_EQ(::unsetenv("VOK_TARGET_ROOT"), 0);
    host = "/c/tarva";
    EXPECT_EQ(hostPath(host, buffer, sizeof buffer, &error), host);
}

// The target-branch file calls treat every host path as a volume that
// ignores case: the same rule from the first component on.
TEST_F(VolumeCase, HostPathsMatchIgnoringCaseOnRequest) {
    char buffer[vxvolume::kPathSize];
    int error = 0;
    EXPECT_EQ(std::string(matchIgnoringCase(at("C/TARVA/system/mine.CFG").c_str(), buffer,
                                            sizeof buffer, &error)),
              at("c/Tarva/System/Mine.cfg"));
    char cwd[vxvolume::kPathSize];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(::chdir(m_root.c_str()), 0);
    const char* relative = matchIgnoringCase("C/tarva/SYSTEM", buffer, sizeof buffer, &error);
    ASSERT_EQ(::chdir(cwd), 0);
    EXPECT_STREQ(relative, "c/Tarva/System");

    EXPECT_EQ(matchIgnoringCase(nullptr, buffer, sizeof buffer, &error), nullptr);
    EXPECT_EQ(error, EFAULT);
    EXPECT_EQ(matchIgnoringCase("/c/abc", buffer, 6, &error), nullptr);
    EXPECT_EQ(error, ENAMETOOLONG);
    EXPECT_STREQ(matchIgnoringCase("/c/ab", buffer, 6, &error), "/c/ab");
}

#if VOK_COUNT_HEAP
// No allocation: the file calls that map their paths stay usable in a
// signal handler, and before the heap is ready.
TEST_F(VolumeCase, MappingAllocatesNothing) {
    char buffer[vxvolume::kPathSize];
    int error = 0;
    const char* host = nullptr;
    const heapcount::Counts counts = heapcount::during([&] {
        host = hostPath(m_root.c_str(), "/C/TARVA/SYSTEM/MINE.CFG", buffer, sizeof buffer, &error);
        matchIgnoringCase(host, buffer, sizeof buffer, &error);
    });
    EXPECT_EQ(std::string(host), at("c/Tarva/System/Mine.cfg"));
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.frees, 0u);
}
#endif

} // namespace
