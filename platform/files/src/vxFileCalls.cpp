//===- vxFileCalls.cpp - The target's file calls over the host's ----------===//
#include "vxFileCalls.h"
#include "vxHostFiles.h"

#include <vxVolumePath.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace vxfiles {

namespace {

/// The request that writes a file's buffered data to the medium.
const int kSyncRequest = 21;

using vxvolume::LastComponent;

/// The host file a path names: a target path below the target root, any
/// other path with its components matched ignoring case, as on the target's
/// volumes. Holds no path, with errno set, when it does not fit.
class HostPath {
public:
    explicit HostPath(const char* path, LastComponent last = LastComponent::Match) {
        int error = 0;
        m_path = vxvolume::hostPath(path, m_buffer, sizeof m_buffer, &error, last);
        if (m_path == path)
            m_path = vxvolume::matchIgnoringCase(path, m_buffer, sizeof m_buffer, &error, last);
        if (m_path == nullptr)
            errno = error;
    }
    HostPath(const HostPath&) = delete;
    HostPath& operator=(const HostPath&) = delete;

    /// Null when the path does not map.
    const char* c_str() const { return m_path; }

private:
    char m_buffer[vxvolume::kPathSize];
    const char* m_path;
};

CallHook g_Hook = nullptr;

/// Asks the test hook about a call: 0 to go ahead, else errno is set to the
/// error it names and the call is to fail.
int hooked(Call call, std::size_t* count = nullptr) {
    if (g_Hook == nullptr)
        return 0;
    std::size_t none = 0;
    const int error = g_Hook(call, count != nullptr ? count : &none);
    if (error != 0)
        errno = error;
    return error;
}

} // namespace

void setCallHook(CallHook hook) {
    g_Hook = hook;
}

int open(const char* path, int flags, int mode) {
    if (hooked(Call::Open) != 0)
        return -1;
    const HostPath host(path);
    return host.c_str() != nullptr ? ::open(host.c_str(), flags, mode) : -1;
}

int stat(const char* path, struct ::stat* info) {
    if (hooked(Call::Stat) != 0)
        return -1;
    const HostPath host(path);
    if (host.c_str() == nullptr)
        return -1;
    const int result = ::stat(host.c_str(), info);
    if (result == 0)
        info->st_ino = 0; // no unique serial numbers on this volume
    return result;
}

int mkdir(const char* path) {
    if (hooked(Call::Mkdir) != 0)
        return -1;
    const HostPath host(path);
    return host.c_str() != nullptr ? ::mkdir(host.c_str(), 0777) : -1;
}

int rmdir(const char* path) {
    if (hooked(Call::Rmdir) != 0)
        return -1;
    const HostPath host(path);
    return host.c_str() != nullptr ? ::rmdir(host.c_str()) : -1;
}

int unlink(const char* path) {
    if (hooked(Call::Unlink) != 0)
        return -1;
    const HostPath host(path);
    return host.c_str() != nullptr ? ::unlink(host.c_str()) : -1;
}

int rename(const char* from, const char* to) {
    if (hooked(Call::Rename) != 0)
        return -1;
    const HostPath source(from);
    const HostPath destination(to);
    if (source.c_str() == nullptr || destination.c_str() == nullptr)
        return -1;
    struct ::stat s;
    struct ::stat d;
    if (::lstat(destination.c_str(), &d) == 0) {
        if (::lstat(source.c_str(), &s) == 0 && s.st_dev == d.st_dev && s.st_ino == d.st_ino) {
            // The same file under another spelling: only the spelling changes.
            const HostPath respelled(to, LastComponent::Keep);
            return respelled.c_str() != nullptr ? ::rename(source.c_str(), respelled.c_str()) : -1;
        }
        errno = EEXIST;
        return -1;
    }
    return ::rename(source.c_str(), destination.c_str());
}

int chdir(const char* path) {
    if (hooked(Call::Chdir) != 0)
        return -1;
    const HostPath host(path);
    return host.c_str() != nullptr ? ::chdir(host.c_str()) : -1;
}

int ioctl(int fd, int request, int arg) {
    if (hooked(Call::Ioctl) != 0)
        return -1;
    (void)arg;
    if (request != kSyncRequest) {
        errno = EINVAL;
        return -1;
    }
    return ::fsync(fd);
}

off32 lseek(int fd, off32 offset, int origin) {
    if (hooked(Call::Lseek) != 0)
        return -1;
    const off_t before = ::lseek(fd, 0, SEEK_CUR);
    if (before < 0)
        return -1;
    const off_t after = ::lseek(fd, offset, origin);
    if (after < 0)
        return -1;
    if (after > INT32_MAX) {
        ::lseek(fd, before, SEEK_SET);
        errno = EOVERFLOW;
        return -1;
    }
    return static_cast<off32>(after);
}

int ftruncate(int fd, off32 length) {
    if (hooked(Call::Ftruncate) != 0)
        return -1;
    return ::ftruncate(fd, length);
}

int read(int fd, void* buffer, std::size_t count) {
    if (hooked(Call::Read, &count) != 0)
        return -1;
    return static_cast<int>(::read(fd, buffer, count));
}

int write(int fd, const void* buffer, std::size_t count) {
    if (hooked(Call::Write, &count) != 0)
        return -1;
    return static_cast<int>(::write(fd, buffer, count));
}

int close(int fd) {
    const int error = hooked(Call::Close);
    const int result = ::close(fd);
    if (error != 0) {
        errno = error;
        return -1;
    }
    return result;
}

char* getcwd(char* buffer, std::size_t size) {
    if (hooked(Call::Getcwd) != 0)
        return nullptr;
    return ::getcwd(buffer, size);
}

} // namespace vxfiles
