//===- LoaderReport.h - What the host loader says about a module ---------===//
//
// The loader's reasons name host files below the target root; vokctl shows
// them as the target sees them (/c/...), so that a session's output does not
// depend on where the root lies.
//===----------------------------------------------------------------------===//
#ifndef VOKCTL_LOADER_REPORT_H
#define VOKCTL_LOADER_REPORT_H

#include <string>

namespace vokctl {

/// Why this thread's latest load failed, host paths below the root written
/// as target paths; when the loader kept no reason, how to see it.
std::string loaderReason();

/// text with every host path below VOK_TARGET_ROOT written as a target path.
///   root /r: "/r/c/x.out: cannot open" => "/c/x.out: cannot open"
std::string asTargetPaths(const std::string& text);

/// The host file the loader opens for a target path (empty when there is none).
std::string hostPathOf(const std::string& targetPath);

/// The target path of a module named on the command line, with the loader's
/// extension rule:
///   "alpha"            => "/c/tarva/system/alpha.out"
///   "vokin.dll"        => "/c/tarva/system/vokin.dll"
///   "/c/other/mine"    => "/c/other/mine.out"
///   "./build/mine.out" => "./build/mine.out"   (relative: a host path)
std::string modulePathOf(const std::string& nameOrPath);

} // namespace vokctl

#endif // VOKCTL_LOADER_REPORT_H
