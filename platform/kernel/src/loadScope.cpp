//===- loadScope.cpp - The loads the host loader is making, per task ------===//
//
// The loader and the modules it loads link this library, so both see one
// chain of scopes per task.
//===----------------------------------------------------------------------===//

#include <vxHostKernel.h>

namespace {
thread_local VxLoadScope* t_innermost = nullptr;
} // namespace

extern "C" void vxLoadScopeEnter(VxLoadScope* scope) {
    scope->refused = 0;
    scope->outer = t_innermost;
    t_innermost = scope;
}

extern "C" int vxLoadScopeLeave(VxLoadScope* scope) {
    if (t_innermost == scope)
        t_innermost = scope->outer;
    return scope->refused != 0 ? 1 : 0;
}

extern "C" STATUS vxModuleRefuseLoad(void) {
    if (t_innermost == nullptr)
        return ERROR;
    t_innermost->refused = 1;
    return OK;
}
