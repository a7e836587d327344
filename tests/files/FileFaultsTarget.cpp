//===- tests/files/FileFaultsTarget.cpp - The seam over platform/files ----===//
//
// In the target builds every file call of the library goes through
// platform/files; its call hook hands each one to the seam.
//===----------------------------------------------------------------------===//
#include "FileFaults.h"

#include <vxHostFiles.h>

namespace {

int onCall(vxfiles::Call call, std::size_t* count) {
    // The two enumerations list the kinds in the same order.
    const vok_test::seam::Decision d =
        vok_test::seam::decide(static_cast<vok_test::CallKind>(static_cast<int>(call)), *count);
    *count = d.count;
    return d.error;
}

struct Install {
    Install() { vxfiles::setCallHook(onCall); }
} g_Install;

} // namespace

constexpr bool sameKind(vxfiles::Call call, vok_test::CallKind kind) {
    return static_cast<int>(call) == static_cast<int>(kind);
}

// Every pair, so that two kinds swapped in one list fail the build.
static_assert(sameKind(vxfiles::Call::Open, vok_test::CallKind::Open) &&
                  sameKind(vxfiles::Call::Read, vok_test::CallKind::Read) &&
                  sameKind(vxfiles::Call::Write, vok_test::CallKind::Write) &&
                  sameKind(vxfiles::Call::Lseek, vok_test::CallKind::Lseek) &&
                  sameKind(vxfiles::Call::Ftruncate, vok_test::CallKind::Ftruncate) &&
                  sameKind(vxfiles::Call::Ioctl, vok_test::CallKind::Sync) &&
                  sameKind(vxfiles::Call::Close, vok_test::CallKind::Close) &&
                  sameKind(vxfiles::Call::Stat, vok_test::CallKind::Stat) &&
                  sameKind(vxfiles::Call::Mkdir, vok_test::CallKind::Mkdir) &&
                  sameKind(vxfiles::Call::Rmdir, vok_test::CallKind::Rmdir) &&
                  sameKind(vxfiles::Call::Unlink, vok_test::CallKind::Unlink) &&
                  sameKind(vxfiles::Call::Rename, vok_test::CallKind::Rename) &&
                  sameKind(vxfiles::Call::Chdir, vok_test::CallKind::Chdir) &&
                  sameKind(vxfiles::Call::Getcwd, vok_test::CallKind::Getcwd),
              "the call kinds are listed in the same order");
