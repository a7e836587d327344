/*===- vxVolumePath.h - Host paths of the target's volume --------*- C++ -*-===*
 *
 * The emulated target's files on a host. The host directory that
 * VOK_TARGET_ROOT names stands for the target's root, and the target's disk
 * volume /c is its entry c: the target path /c/x names the host file
 * $VOK_TARGET_ROOT/c/x. Any other path, relative ones included, is a host
 * path and names the host's file as it is.
 *
 * Below the root, as on the target's disk volumes, "." and ".." are resolved
 * by name (".." at the root stays there, so a target path never reaches
 * above the root), and the case of the letters a-z does not matter (only
 * those, whatever the process locale): a component that does not exist as
 * spelled takes the spelling of the entry of its directory that matches it
 * ignoring case; one that matches nothing keeps the caller's spelling, which
 * is how a new entry is named.
 *
 * One mapping serves the loader and every file call of the emulated target
 * process. It writes into the caller's buffer and makes only system calls:
 * no memory, no locks, so a file call that maps its path stays safe in a
 * signal handler and before main.
 *===----------------------------------------------------------------------===*/
#ifndef VX_VOLUME_PATH_H
#define VX_VOLUME_PATH_H

#include <climits>
#include <cstddef>

namespace vxvolume {

/// Room for a host path and its terminating NUL, as the host's file calls
/// take them.
constexpr std::size_t kPathSize = PATH_MAX;

/// How the last component of a path is spelled on the host.
enum class LastComponent {
    Match, ///< as the entry it matches ignoring case, if there is one
    Keep,  ///< as given (the new name of an entry being renamed)
};

/// True when path is on the target's volume: an absolute path whose first
/// component, after any number of slashes, is c or C.
///
///   "/c", "/c/x", "//C/x"                    => true
///   "/ca/x", "/usr/c", "c/x", "/./c", null   => false
bool onTargetVolume(const char* path);

/// The host path of path under root. path itself when it is not on the
/// target's volume, or root is null or empty; otherwise buffer, holding root
/// without its trailing slashes and then path with "." and ".." resolved and
/// its components matched ignoring case (a trailing slash stays). Null, with
/// *error set to ENAMETOOLONG, when that does not fit in size bytes. errno
/// is left as it was.
///
///   root "/r" or "/r/", "/c/x"          => "/r/c/x"
///   root "/r", "/C/X" (only x exists)   => "/r/c/x"
///   root "/r", "/c/a/../../../etc"      => "/r/etc"
///   root "/r", "/usr/lib", "c/x"        => unchanged (host paths)
///   root null or "", "/c/x"             => "/c/x"
const char* hostPath(const char* root, const char* path, char* buffer, std::size_t size, int* error,
                     LastComponent last = LastComponent::Match);

/// hostPath under the root that VOK_TARGET_ROOT names, which is read only
/// for a path on the target's volume.
const char* hostPath(const char* path, char* buffer, std::size_t size, int* error,
                     LastComponent last = LastComponent::Match);

/// path copied into buffer with each component matched ignoring case, as
/// below the root; the file calls of the target-branch builds treat every
/// host path so. Null with *error set when it does not fit (ENAMETOOLONG)
/// or path is null (EFAULT). errno is left as it was.
const char* matchIgnoringCase(const char* path, char* buffer, std::size_t size, int* error,
                              LastComponent last = LastComponent::Match);

} // namespace vxvolume

#endif // VX_VOLUME_PATH_H
