//===- HostStartup.cpp - Runs the start-up tables when a host loads us ----===//
//
// On the target the loader runs the module's constructor table after loading
// it and the destructor table before unloading it. A Linux host has no such
// loader, so the module hands its tables to the host start-up shim from an
// ELF constructor and destructor.
//
// An exception must not leave an ELF constructor: the process would end in
// std::terminate. When the constructor table raises (no memory for the
// module directory, no semaphore for m_Guard), what it made is destroyed
// again, "Failed to start vokstub.out: <reason>" is printed, and the module
// refuses its own load by the host loader, which then closes it again. A
// program that links the module in, or opens it without the host loader
// (also from inside the host loader's load of another module), cannot be
// refused to: it ends with exit status 1 after the message.
//===----------------------------------------------------------------------===//

#include "Globals.h"

#include <vxHostKernel.h>
#include <vxStartup.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace {

/// Set once the constructor table ran to its end; only then is the
/// destructor table run at unload.
bool g_Started = false;

void refuseToStart(const char* reason) {
    vxStartupRunDestructors(reinterpret_cast<VOIDFUNCPTR const*>(_dtors));
    std::printf("Failed to start vokstub.out: %s\n", reason);
    std::fflush(stdout);
    // The module names itself by one of its own objects.
    if (vxModuleRefuseLoad(&g_Started) != OK)
        std::_Exit(EXIT_FAILURE);
}

__attribute__((constructor)) void runModuleConstructors() {
    try {
        vxStartupRunConstructors(reinterpret_cast<VOIDFUNCPTR const*>(_ctors));
        g_Started = true;
    } catch (const std::exception& e) {
        refuseToStart(e.what());
    } catch (...) {
        refuseToStart("unknown exception");
    }
}

__attribute__((destructor)) void runModuleDestructors() {
    if (g_Started)
        vxStartupRunDestructors(reinterpret_cast<VOIDFUNCPTR const*>(_dtors));
}

} // namespace
