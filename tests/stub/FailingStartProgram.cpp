//===- FailingStartProgram.cpp - A program whose linked-in module cannot start ===//
//
// The module is linked into this program, so its start-up tables run from
// the program's ELF constructors, before main. A constructor of higher
// priority arms the fault that VOK_TEST_START_FAULT names first:
//   semaphore   the kernel gives no semaphore: m_Guard cannot be made
//   allocation  every library allocation fails: the module directory
//               cannot be built (after m_Guard was made)
// main prints "started"; it must not be reached when a fault is armed.
//===----------------------------------------------------------------------===//

#include "Memory.h"

#include <vxHostKernel.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

__attribute__((constructor(101))) void armStartFault() {
    const char* fault = std::getenv("VOK_TEST_START_FAULT");
    if (fault == nullptr)
        return;
    if (std::strcmp(fault, "semaphore") == 0)
        vxKernelFailSemCreates(1);
#ifdef KA_TOV_ALLOC_FAULT_INJECTION
    if (std::strcmp(fault, "allocation") == 0)
        ka::tov::SetAllocationFailure(1, ka::tov::AllocationFailure::kEvery);
#endif
}

} // namespace

int main() {
    std::printf("started\n");
    return 0;
}
