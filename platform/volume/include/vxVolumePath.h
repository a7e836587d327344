/*===- vxVolumePath.h - Host paths of a volume that ignores case -*- C++ -*-===*
 *
 * The target's disk volumes ignore the case of letters a-z, a host's file
 * system does not. The host emulation finds the host file a target path
 * names component by component: a component that does not exist as spelled
 * takes the spelling of the directory entry that matches it ignoring the
 * case of a-z (only those, whatever the process locale).
 *===----------------------------------------------------------------------===*/
#ifndef VX_VOLUME_PATH_H
#define VX_VOLUME_PATH_H

#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>

namespace vxvolume {

inline char foldAToZ(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

inline bool sameIgnoringCase(const char* a, const std::string& b) {
    std::size_t i = 0;
    for (; a[i] != '\0' && i < b.size(); ++i)
        if (foldAToZ(a[i]) != foldAToZ(b[i]))
            return false;
    return a[i] == '\0' && i == b.size();
}

inline bool present(const std::string& path) {
    struct ::stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

/// base followed by rest, each component of rest spelled as the directory
/// entry it matches ignoring case where it does not exist as given. With
/// keepLast, the last component keeps the caller's spelling (a name to be
/// made).
inline std::string matchIgnoringCase(std::string base, const char* rest, bool keepLast = false) {
    const char* p = rest;
    while (*p != '\0') {
        while (*p == '/')
            base += *p++;
        const std::size_t n = std::strcspn(p, "/");
        if (n == 0)
            break;
        std::string name(p, n);
        const bool last = p[n] == '\0';
        if (!(keepLast && last) && !present(base + name)) {
            if (DIR* dir = ::opendir(base.empty() ? "." : base.c_str())) {
                while (const dirent* entry = ::readdir(dir)) {
                    if (sameIgnoringCase(entry->d_name, name)) {
                        name = entry->d_name;
                        break;
                    }
                }
                ::closedir(dir);
            }
        }
        base += name;
        p += n;
    }
    return base;
}

} // namespace vxvolume

#endif // VX_VOLUME_PATH_H
