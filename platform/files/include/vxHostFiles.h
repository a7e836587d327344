//===- vxHostFiles.h - Host-only controls of the file calls -----*- C++ -*-===//
//
// A test hook into platform/files, the target's file calls on a host. It
// exists only in the host emulation; module code does not call it.
//===----------------------------------------------------------------------===//
#ifndef VX_HOST_FILES_H
#define VX_HOST_FILES_H

#include <cstddef>

namespace vxfiles {

/// The file calls of platform/files, as the hook sees them.
enum class Call {
    Open,
    Read,
    Write,
    Lseek,
    Ftruncate,
    Ioctl,
    Close,
    Stat,
    Mkdir,
    Rmdir,
    Unlink,
    Rename,
    Chdir,
    Getcwd
};

/// Called at the start of every file call with its kind and, for read and
/// write, the byte count asked for (0 for the others). Returns 0 to let the
/// call go ahead, with *count lowered for a short transfer; or an error
/// number: the call then fails with it (-1 and errno, null for getcwd) and
/// does nothing, except close, which has released the descriptor all the
/// same, as a failing close does on Linux.
using CallHook = int (*)(Call call, std::size_t* count);

/// Installs hook (null: none). Not synchronized: set it while no other
/// thread makes file calls.
void setCallHook(CallHook hook);

} // namespace vxfiles

#endif // VX_HOST_FILES_H
