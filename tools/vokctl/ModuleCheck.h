//===- ModuleCheck.h - Does a module load, and which entries does it define =//
//
// "vokctl check" loads a module through the loader as the stub would and
// reports the loader's reason when it does not load, or each entry that the
// stub will look for in it: defined by the module itself, defined only by a
// library it depends on, or missing.
//===----------------------------------------------------------------------===//
#ifndef VOKCTL_MODULE_CHECK_H
#define VOKCTL_MODULE_CHECK_H

#include <ostream>
#include <string>

namespace vokctl {

/// Checks the module named by nameOrPath (see modulePathOf) and writes the
/// report to out. True when it loads and defines every entry of its kind:
/// the three of a server module, the seven of the in-process component
/// (vokin.dll) or the one of an out-of-process component (vokout.dll,
/// vokout2.dll). The module is freed again afterwards.
bool checkModule(const std::string& nameOrPath, std::ostream& out);

} // namespace vokctl

#endif // VOKCTL_MODULE_CHECK_H
