//===- osdep/FileCalls.h - The file calls of the OS layer -------*- C++ -*-===//
//
// Included by the sources that call the file system (osdep/path,
// osdep/BinaryFile). They call open, stat, mkdir, rmdir, unlink, rename,
// chdir, ioctl, lseek and ftruncate unqualified from namespace
// ka::tov::osdep: on a host and on the target that reaches the global
// functions; in a host build of the emulated target the declarations below
// reach platform/files instead, so the target branches run unchanged.
//===----------------------------------------------------------------------===//
#ifndef KA_TOV_OSDEP_FILECALLS_H
#define KA_TOV_OSDEP_FILECALLS_H

#include "osdep/TargetBranches.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__vxworks)
#include <sys/ioctl.h>
#elif KA_TOV_TARGET_BRANCHES
#include <vxFileCalls.h>

namespace ka {
namespace tov {
namespace osdep {
using vxfiles::chdir;
using vxfiles::ftruncate;
using vxfiles::ioctl;
using vxfiles::lseek;
using vxfiles::mkdir;
using vxfiles::open;
using vxfiles::rename;
using vxfiles::rmdir;
using vxfiles::stat;
using vxfiles::unlink;
} // namespace osdep
} // namespace tov
} // namespace ka
#endif

#endif // KA_TOV_OSDEP_FILECALLS_H
