//===- osdep/BinaryFile.cpp - Owner of one open file descriptor -----------===//
//
// Each member maps onto one or a few POSIX calls on the descriptor. Errors
// of open, sync and setSize become PosixError, built right after the failing
// call so that it carries that call's error number.
//===----------------------------------------------------------------------===//
#include "osdep/BinaryFile.h"

#include "Exception.h"
#include "osdep/FileCalls.h"
#include "osdep/OSException.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace ka {
namespace tov {
namespace osdep {

namespace {

const char* const kSource = "osdep/BinaryFile";

/// Mode bit to open flag, applied row by row. O_RDONLY is 0, so Read adds
/// nothing: Read | Write opens write-only, and a mode without an access bit
/// opens read-only.
struct ModeFlag {
    std::uint32_t bit;
    int flag;
};
const ModeFlag modes[] = {
    {BinaryFile::ReadWrite, O_RDWR}, {BinaryFile::Read, O_RDONLY},  {BinaryFile::Write, O_WRONLY},
    {BinaryFile::Truncate, O_TRUNC}, {BinaryFile::Create, O_CREAT}, {BinaryFile::Exclusive, O_EXCL},
};

int openFlags(std::uint32_t mode) {
    int flags = 0;
    for (const ModeFlag& row : modes) {
        if (mode & row.bit) {
            flags |= row.flag;
        }
    }
    return flags;
}

/// Permission bits of a created file: owner read/write, others read.
const mode_t kCreatePermissions = 0644;

/// Makes a call again while it fails with EINTR: a signal that interrupts
/// open, read, write, ftruncate or a flush before it did anything asks for
/// that, as POSIX callers do. After InterruptedRetries retries in a row the
/// last failure stands: a call that is interrupted every time (a signal that
/// keeps coming, a device that answers EINTR for good) is reported rather
/// than made without end.
template <class Call>
auto retryInterrupted(Call call) -> decltype(call()) {
    auto result = call();
    for (int retries = 0;
         result == -1 && errno == EINTR && retries < BinaryFile::InterruptedRetries; ++retries) {
        result = call();
    }
    return result;
}

const std::int32_t kSetSizeLine = 216;
const std::int32_t kCloseLine = 230;

} // namespace

BinaryFile::BinaryFile(const WideString& path, std::uint32_t mode) : fd(-1) {
    const int flags = openFlags(mode);
    const AnsiString name(path);
    fd = retryInterrupted([&] { return sys::open(name.c_str(), flags, kCreatePermissions); });
    if (fd == -1) {
        exception::raise(PosixError(), kSource, 105);
    }
}

BinaryFile::~BinaryFile() {
    if (fd != -1) {
        sys::close(fd); // never made again: the descriptor is released either way
    }
}

void BinaryFile::close() {
    const std::int32_t closing = fd;
    fd = -1;
    if (closing == -1) {
        errno = EBADF;
        exception::raise(PosixError(), kSource, kCloseLine);
    }
    if (sys::close(closing) != 0) {
        exception::raise(PosixError(), kSource, kCloseLine);
    }
}

std::int32_t BinaryFile::read(void* buffer, std::uint32_t count) {
    return static_cast<std::int32_t>(
        retryInterrupted([&] { return sys::read(fd, buffer, count); }));
}

std::int32_t BinaryFile::write(const void* buffer, std::uint32_t count) {
    return static_cast<std::int32_t>(
        retryInterrupted([&] { return sys::write(fd, buffer, count); }));
}

std::int32_t BinaryFile::seek(std::int32_t offset, std::int32_t origin) {
    // 0, 1 and 2 are SEEK_SET, SEEK_CUR and SEEK_END on every POSIX system.
#if KA_TOV_TARGET_BRANCHES
    // The target's file positions are 32 bits wide, as the result is.
    return sys::lseek(fd, offset, origin);
#else
    // A host's are wider. A position the result cannot hold is a failure,
    // and the file position goes back where it was (from the start, an
    // int32 offset always fits).
    off_t before = 0;
    if (origin != SEEK_SET) {
        before = sys::lseek(fd, 0, SEEK_CUR);
        if (before < 0) {
            return -1;
        }
    }
    const off_t after = sys::lseek(fd, offset, origin);
    if (after > INT32_MAX) {
        sys::lseek(fd, before, SEEK_SET);
        errno = EOVERFLOW;
        return -1;
    }
    return static_cast<std::int32_t>(after);
#endif
}

void BinaryFile::sync() {
#if KA_TOV_TARGET_BRANCHES
    // FIOSYNC: the device writes the file's buffered data to the medium.
    const int result = retryInterrupted([&] { return sys::ioctl(fd, 21, 0); });
#else
    // A host has no FIOSYNC request; fsync is its way to the same end.
    const int result = retryInterrupted([&] { return sys::fsync(fd); });
#endif
    if (result < 0) {
        exception::raise(PosixError(), kSource, 177);
    }
}

void BinaryFile::setSize(std::int32_t size) {
    // Each step that fails raises with its error number; once the position
    // was moved, it is moved back first.
    const off_t position = sys::lseek(fd, 0, SEEK_CUR);
    if (position < 0) {
        exception::raise(PosixError(), kSource, kSetSizeLine);
    }
    const off_t length = sys::lseek(fd, 0, SEEK_END);
    // Where positions are 32 bits wide (the target), the end of a file longer
    // than that cannot be told (EOVERFLOW): every size asked for is shorter,
    // so it is a cut.
    const bool longer = length < 0 && errno == EOVERFLOW;
    bool changed = false;
    if (length >= 0 || longer) {
        if (length > 0 && size > length) {
            // Lengthen a non-empty file by writing its last byte.
            if (sys::lseek(fd, size - 1, SEEK_SET) == size - 1) {
                const unsigned char zero = 0;
                const auto written = retryInterrupted([&] { return sys::write(fd, &zero, 1); });
                if (written == 0) {
                    errno = EIO; // nothing written and no error: the byte is not there
                }
                changed = written == 1;
            }
        } else {
            changed = retryInterrupted([&] { return sys::ftruncate(fd, size); }) == 0;
        }
    }
    const int error = errno;
    if (sys::lseek(fd, position, SEEK_SET) != position) {
        // The position is not where it was. With the size changed, the move
        // back is what failed; otherwise the resize did, and its number is
        // told.
        const int told = changed ? errno : error;
        AnsiString message(std::strerror(told));
        message.append(changed ? " (the size was changed; the position could not be restored)"
                               : " (the position could not be restored)");
        exception::raise(PosixError(message, told), kSource, kSetSizeLine);
    }
    if (!changed) {
        errno = error;
        exception::raise(PosixError(), kSource, kSetSizeLine);
    }
}

} // namespace osdep
} // namespace tov
} // namespace ka
