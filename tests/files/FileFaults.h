//===- tests/files/FileFaults.h - Make the library's file calls fail ------===//
//
// The fault seam of the file tests. While a FileFaults object lives, every
// file call the library makes is counted by kind, and the planned ones fail
// with a chosen error number or transfer fewer bytes than asked. The calls
// reach the seam through the call recorder behind --wrap on a host
// (CallRecorder.cpp) and through platform/files' call hook in the target
// builds (FileFaultsTarget.cpp), so both branches of the library are
// exercised alike and the library itself has no test-only path.
//===----------------------------------------------------------------------===//
#ifndef VOK_TESTS_FILES_FILEFAULTS_H
#define VOK_TESTS_FILES_FILEFAULTS_H

#include <cstddef>
#include <string>
#include <vector>

namespace vok_test {

/// The kinds of file call. Sync is ioctl(fd, 21, 0) on the target, fsync on
/// a host.
enum class CallKind {
    Open,
    Read,
    Write,
    Lseek,
    Ftruncate,
    Sync,
    Close,
    Stat,
    Mkdir,
    Rmdir,
    Unlink,
    Rename,
    Chdir,
    Getcwd
};
constexpr int kFileCallKinds = 14;

const char* nameOf(CallKind call);

/// A fault's number of calls that stands for "every later call": a fault
/// that stays, as a device that stays broken or a signal that keeps coming.
/// Past that many calls it lets them go ahead, so that a caller that retries
/// without end shows as a wrong answer rather than as a hang.
constexpr unsigned kStays = 100000;

/// One planned fault: the nth call of a kind (1 for the first after the
/// seam was armed) and the times - 1 calls of that kind after it fail with
/// error, or, when error is 0, transfer fewer bytes than asked: one less,
/// or half.
struct FileFault {
    enum Transfer { Fail, OneLess, Half };
    CallKind call;
    unsigned nth;
    int error;
    Transfer transfer = Fail;
    unsigned times = 1;

    bool stays() const { return times >= kStays; }

    std::string describe() const;
};

/// Arms the seam with the given faults for its lifetime.
class FileFaults {
public:
    explicit FileFaults(std::vector<FileFault> faults = {});
    ~FileFaults();
    FileFaults(const FileFaults&) = delete;
    FileFaults& operator=(const FileFaults&) = delete;

    /// Calls of a kind seen since the seam was armed.
    unsigned count(CallKind call) const;
    /// How many of the planned faults were applied.
    unsigned applied() const;
};

namespace seam {
/// What the seam does to a call about to be made: fail with error (not 0),
/// or go ahead with count bytes (lowered for a short transfer).
struct Decision {
    int error;
    std::size_t count;
};
/// Asked by the adapters at the start of each call; count is the byte
/// count asked for by a read or write, 0 otherwise.
Decision decide(CallKind call, std::size_t count);
} // namespace seam

} // namespace vok_test

#endif // VOK_TESTS_FILES_FILEFAULTS_H
