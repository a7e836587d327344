//===- HostStartup.cpp - Runs the start-up tables when a host loads us ----===//
//
// On the target the loader runs the module's constructor table after loading
// it and the destructor table before unloading it. A Linux host has no such
// loader, so the module hands its tables to the host start-up shim from an
// ELF constructor and destructor.
//===----------------------------------------------------------------------===//

#include "Globals.h"

#include <vxStartup.h>

namespace {

__attribute__((constructor)) void runModuleConstructors() {
    vxStartupRunConstructors(reinterpret_cast<VOIDFUNCPTR const*>(_ctors));
}

__attribute__((destructor)) void runModuleDestructors() {
    vxStartupRunDestructors(reinterpret_cast<VOIDFUNCPTR const*>(_dtors));
}

} // namespace
