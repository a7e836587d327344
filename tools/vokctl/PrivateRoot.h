//===- PrivateRoot.h - A target root whose default module is another -----===//
//
// vokOpenStorage, vokCreateStorage and vokGetConfiguration reach only the
// default module, /c/tarva/system/vokin.out. To send them to another module,
// vokctl stages a private target root in a temporary directory: it mirrors
// the real root with symbolic links, except that its vokin.out links to the
// chosen module. The directory is removed when the object goes, and when a
// signal ends vokctl (any signal whose default action ends a process and
// that has that action when the root is staged), also while the root is
// being made or removed. One private root at a time.
//===----------------------------------------------------------------------===//
#ifndef VOKCTL_PRIVATE_ROOT_H
#define VOKCTL_PRIVATE_ROOT_H

#include <string>

namespace vokctl {

class PrivateRoot {
public:
    PrivateRoot() = default;
    PrivateRoot(const PrivateRoot&) = delete;
    PrivateRoot& operator=(const PrivateRoot&) = delete;
    ~PrivateRoot();

    /// Stages the root: everything of realRoot, with
    /// c/tarva/system/vokin.out standing for the host file module. False,
    /// with the reason in problem, when that cannot be done.
    bool stage(const std::string& realRoot, const std::string& module, std::string& problem);

    /// The private root's host directory; empty before stage.
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
    bool m_recorded = false; // entries of this object's are in the removal list
};

} // namespace vokctl

#endif // VOKCTL_PRIVATE_ROOT_H
