//===- loadScope.cpp - The loads the host loader is making, per task ------===//
//
// The loader and the modules it loads link this library, so both see one
// chain of scopes per task. A refusal names its module by an address inside
// it; the innermost load is refused only when that address lies in the file
// the load opens (same device and inode, whatever the spelling of the path).
//===----------------------------------------------------------------------===//

#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif

#include "Schedule.h"

#include <vxHostKernel.h>

#include <dlfcn.h>
#include <sys/stat.h>

namespace {
thread_local VxLoadScope* t_innermost = nullptr;

bool sameFile(const char* a, const char* b) {
    struct stat sa;
    struct stat sb;
    return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}
} // namespace

extern "C" void vxLoadScopeEnter(VxLoadScope* scope) {
    vxLoadScopeEnterFile(scope, nullptr);
}

extern "C" void vxLoadScopeEnterFile(VxLoadScope* scope, const char* file) {
    scope->refused = 0;
    scope->file = file;
    scope->outer = t_innermost;
    t_innermost = scope;
}

extern "C" int vxLoadScopeLeave(VxLoadScope* scope) {
    if (t_innermost == scope)
        t_innermost = scope->outer;
    return scope->refused != 0 ? 1 : 0;
}

extern "C" STATUS vxModuleRefuseLoad(const void* addressInModule) {
    VxLoadScope* scope = t_innermost;
    if (scope == nullptr || addressInModule == nullptr)
        return ERROR;
    if (scope->file != nullptr) {
        Dl_info info;
        // dladdr takes the C library's loader lock, which a controlled run models.
        if (vxschedule::active())
            vxHostDynamicLinkerEnter();
        const bool found = dladdr(addressInModule, &info) != 0 && info.dli_fname != nullptr;
        if (vxschedule::active())
            vxHostDynamicLinkerLeave();
        if (!found || !sameFile(info.dli_fname, scope->file))
            return ERROR;
    }
    scope->refused = 1;
    return OK;
}
