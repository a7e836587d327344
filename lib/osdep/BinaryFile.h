//===- osdep/BinaryFile.h - Owner of one open file descriptor ---*- C++ -*-===//
//
// A file opened by path with a portable set of mode bits. The object holds
// the descriptor from a successful constructor to its destructor, which
// closes it. There is no buffering: every member is one or a few POSIX calls.
// Opening, flushing and resizing raise PosixError; read, write and seek hand
// back the operating system's result.
//
// What a caller finds after a failure: a failed open has opened and changed
// nothing (PosixError with open's number, line 105). read and write return
// -1 with errno set and nothing moved, or the count really moved, which may
// be short: a short count is never a success of the whole. A call that a
// signal interrupts (EINTR) is made again by open, read, write, sync and
// setSize, up to InterruptedRetries times in a row; interrupted once more,
// it fails with EINTR like any other error (-1 and errno, or PosixError).
// close() is never made again: the descriptor is released either way. The
// destructor's close is not checked: a caller whose data must have reached
// the file calls close() (and sync() first for the medium).
//===----------------------------------------------------------------------===//
#ifndef KA_TOV_OSDEP_BINARYFILE_H
#define KA_TOV_OSDEP_BINARYFILE_H

#include "StringBase.h"

#include <cstdint>

namespace ka {
namespace tov {
namespace osdep {

class BinaryFile {
public:
    /// Mode bits, combined with "|". Bits outside these are ignored.
    ///   Read                        => read-only (Read adds no flag)
    ///   Read | Write                => write-only
    ///   ReadWrite | Create          => read/write, created when missing
    ///   ReadWrite | Create | Truncate => the same, emptied when present
    static constexpr std::uint32_t Read = 0x01;
    static constexpr std::uint32_t Write = 0x02;
    static constexpr std::uint32_t ReadWrite = 0x04;
    static constexpr std::uint32_t Truncate = 0x08;
    static constexpr std::uint32_t Create = 0x10;
    /// With Create: fail with EEXIST when the file is there (O_EXCL).
    static constexpr std::uint32_t Exclusive = 0x100;

    /// How many times in a row an interrupted call (EINTR) is made again.
    static constexpr int InterruptedRetries = 100;

    /// Opens the file; PosixError carrying the open's error number on failure.
    /// A file it creates is readable and writable by its owner.
    BinaryFile(const WideString& path, std::uint32_t mode);
    /// Closes the descriptor unless close() did; a failing close is ignored.
    ~BinaryFile();

    BinaryFile(const BinaryFile&) = delete;
    BinaryFile& operator=(const BinaryFile&) = delete;

    /// Bytes read, 0 at end of file, -1 on error (errno is left set).
    std::int32_t read(void* buffer, std::uint32_t count);
    /// Bytes written or -1 (errno is left set).
    std::int32_t write(const void* buffer, std::uint32_t count);
    /// origin: 0 from the start, 1 from the current position, 2 from the end.
    /// The new position or -1 (errno set, the position where it was). A
    /// position beyond INT32_MAX is -1 with errno EOVERFLOW, and the file
    /// position stays where it was.
    std::int32_t seek(std::int32_t offset, std::int32_t origin);
    /// Writes the file's buffered data to the medium; PosixError (177) on
    /// failure.
    void sync();
    /// Cuts or lengthens the file to size bytes (new bytes are 0) and leaves
    /// the position where it was. PosixError (216) with the failing call's
    /// number: the size and the position are as before, except when the
    /// final move back failed too: then the message says "the position could
    /// not be restored", and "the size was changed; ..." when only the move
    /// back failed. A file longer than 32-bit positions reach (on the
    /// target, whose lseek then answers EOVERFLOW) is cut to size.
    void setSize(std::int32_t size);
    /// Closes the descriptor now and tells whether the close succeeded: a
    /// write error that the file system reports only then (NFS, quotas)
    /// raises PosixError (230) with its number. The descriptor is released
    /// either way; afterwards read and write fail with EBADF, and sync,
    /// setSize and close raise PosixError with it.
    void close();

private:
    std::int32_t fd;
};

} // namespace osdep
} // namespace tov
} // namespace ka

#endif // KA_TOV_OSDEP_BINARYFILE_H
