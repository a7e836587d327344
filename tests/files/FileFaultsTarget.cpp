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

static_assert(static_cast<int>(vxfiles::Call::Getcwd) ==
                  static_cast<int>(vok_test::CallKind::Getcwd),
              "the call kinds are listed in the same order");
