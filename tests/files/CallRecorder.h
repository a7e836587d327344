//===- tests/files/CallRecorder.h - Observe the library's file calls ------===//
//
// The test program that uses this is linked with --wrap for read, write and
// ftruncate, so every such call (the library's included) passes through the
// recorder, which notes it while recording is on and then makes the call.
//===----------------------------------------------------------------------===//
#ifndef VOK_TESTS_FILES_CALLRECORDER_H
#define VOK_TESTS_FILES_CALLRECORDER_H

#include <cstddef>
#include <vector>

namespace vok_test {

struct FileCall {
    enum Kind { Read, Write, Truncate };
    Kind kind;
    long requested; ///< count asked for (read, write) or new length (ftruncate)
    long result;    ///< what the call returned
    long offset;    ///< file position before a write, -1 otherwise
};

/// Notes every read, write and ftruncate from now until the object dies.
class CallRecording {
public:
    CallRecording();
    ~CallRecording();
    CallRecording(const CallRecording&) = delete;
    CallRecording& operator=(const CallRecording&) = delete;

    /// The calls noted so far, in order.
    std::vector<FileCall> calls() const;
};

} // namespace vok_test

#endif // VOK_TESTS_FILES_CALLRECORDER_H
