//===- tests/files/CallRecorder.cpp - Wrappers behind --wrap --------------===//
#include "CallRecorder.h"

#include <sys/types.h>
#include <unistd.h>

extern "C" {
ssize_t __real_read(int fd, void* buffer, size_t count);
ssize_t __real_write(int fd, const void* buffer, size_t count);
int __real_ftruncate(int fd, off_t length);
ssize_t __wrap_read(int fd, void* buffer, size_t count);
ssize_t __wrap_write(int fd, const void* buffer, size_t count);
int __wrap_ftruncate(int fd, off_t length);
#ifdef VOK_WRAP_FTRUNCATE64
int __real_ftruncate64(int fd, off64_t length);
int __wrap_ftruncate64(int fd, off64_t length);
#endif
}

namespace {

// A fixed table: the wrappers must not allocate.
const std::size_t kCapacity = 256;
vok_test::FileCall g_Calls[kCapacity];
std::size_t g_Count = 0;
bool g_Recording = false;

void note(vok_test::FileCall::Kind kind, long requested, long result, long offset) {
    if (g_Recording && g_Count < kCapacity) {
        g_Calls[g_Count++] = {kind, requested, result, offset};
    }
}

} // namespace

extern "C" ssize_t __wrap_read(int fd, void* buffer, size_t count) {
    const ssize_t result = __real_read(fd, buffer, count);
    note(vok_test::FileCall::Read, static_cast<long>(count), static_cast<long>(result), -1);
    return result;
}

extern "C" ssize_t __wrap_write(int fd, const void* buffer, size_t count) {
    const long offset = g_Recording ? static_cast<long>(::lseek(fd, 0, SEEK_CUR)) : -1;
    const ssize_t result = __real_write(fd, buffer, count);
    note(vok_test::FileCall::Write, static_cast<long>(count), static_cast<long>(result), offset);
    return result;
}

extern "C" int __wrap_ftruncate(int fd, off_t length) {
    const int result = __real_ftruncate(fd, length);
    note(vok_test::FileCall::Truncate, static_cast<long>(length), result, -1);
    return result;
}

#ifdef VOK_WRAP_FTRUNCATE64
extern "C" int __wrap_ftruncate64(int fd, off64_t length) {
    const int result = __real_ftruncate64(fd, length);
    note(vok_test::FileCall::Truncate, static_cast<long>(length), result, -1);
    return result;
}
#endif

namespace vok_test {

CallRecording::CallRecording() {
    g_Count = 0;
    g_Recording = true;
}

CallRecording::~CallRecording() {
    g_Recording = false;
}

std::vector<FileCall> CallRecording::calls() const {
    return std::vector<FileCall>(g_Calls, g_Calls + g_Count);
}

} // namespace vok_test
