//===- vxVolumePath.cpp - Host paths of the target's volume ---------------===//
//
// Only system calls, made directly: the file calls of the C library may be
// the emulated target's own (vxVolumeCalls.cpp), which map their paths with
// these functions.
//===----------------------------------------------------------------------===//

#include "vxVolumePath.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vxvolume {

namespace {

char foldAToZ(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Whether the NUL-terminated entry equals name[0, length) ignoring the case
// of a-z.
bool sameIgnoringCase(const char* entry, const char* name, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i)
        if (entry[i] == '\0' || foldAToZ(entry[i]) != foldAToZ(name[i]))
            return false;
    return entry[length] == '\0';
}

// Whether path names an entry; a symbolic link counts, whatever it names.
bool exists(const char* path) {
    // Room for the kernel's stat record of any host.
    alignas(16) unsigned char record[256];
#if defined(SYS_newfstatat)
    return syscall(SYS_newfstatat, AT_FDCWD, path, record, AT_SYMLINK_NOFOLLOW) == 0;
#else
    return syscall(SYS_fstatat64, AT_FDCWD, path, record, AT_SYMLINK_NOFOLLOW) == 0;
#endif
}

// Looks through directory dir for an entry that matches name[0, length)
// ignoring case, and spells name as it. False when there is none.
bool respell(const char* dir, char* name, std::size_t length) {
    const long fd = syscall(SYS_openat, AT_FDCWD, dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // The kernel's directory records: 64-bit inode and offset, 16-bit record
    // length, 8-bit type, then the NUL-terminated name.
    const std::size_t kLengthAt = 16;
    const std::size_t kNameAt = 19;
    alignas(8) char records[1024];
    bool found = false;
    long got;
    while (!found && (got = syscall(SYS_getdents64, fd, records, sizeof records)) > 0) {
        for (long at = 0; at < got;) {
            std::uint16_t recordLength;
            std::memcpy(&recordLength, records + at + kLengthAt, sizeof recordLength);
            if (recordLength == 0)
                break;
            const char* entry = records + at + kNameAt;
            if (sameIgnoringCase(entry, name, length)) {
                std::memcpy(name, entry, length);
                found = true;
                break;
            }
            at += recordLength;
        }
    }
    syscall(SYS_close, fd);
    return found;
}

// Spells each component of path from offset from on as the entry it matches
// ignoring case where it does not exist as spelled. Stops at the first that
// matches nothing: nothing below it can exist.
void matchComponents(char* path, std::size_t from, LastComponent last) {
    if (last == LastComponent::Match && exists(path))
        return;
    char* p = path + from;
    while (*p != '\0') {
        while (*p == '/')
            ++p;
        const std::size_t length = std::strcspn(p, "/");
        if (length == 0)
            break;
        char* const end = p + length;
        const bool isLast = end[std::strspn(end, "/")] == '\0';
        if (isLast && last == LastComponent::Keep)
            break;
        const char after = *end;
        *end = '\0';
        bool found = exists(path);
        if (!found && length <= NAME_MAX) {
            // The directory that holds it: path up to the component.
            char name[NAME_MAX + 1];
            std::memcpy(name, p, length);
            *p = '\0';
            found = respell(p == path ? "." : path, name, length);
            *p = name[0];
            if (found)
                std::memcpy(p, name, length);
        }
        *end = after;
        if (!found)
            break;
        p = end;
    }
}

const char* tooLong(int* error) {
    *error = ENAMETOOLONG;
    return nullptr;
}

} // namespace

bool onTargetVolume(const char* path) {
    if (path == nullptr || path[0] != '/')
        return false;
    while (*path == '/')
        ++path;
    return (path[0] == 'c' || path[0] == 'C') && (path[1] == '/' || path[1] == '\0');
}

const char* hostPath(const char* root, const char* path, char* buffer, std::size_t size, int* error,
                     LastComponent last) {
    if (!onTargetVolume(path) || root == nullptr || root[0] == '\0')
        return path;
    std::size_t top = std::strlen(root); // where the target's "/" begins
    while (top > 0 && root[top - 1] == '/')
        --top;
    // The path with "." and ".." resolved, at the start of the buffer: never
    // longer than the path as given.
    const std::size_t given = std::strlen(path);
    if (given >= size)
        return tooLong(error);
    std::size_t n = 0;
    for (const char* p = path; *p != '\0';) {
        while (*p == '/')
            ++p;
        const std::size_t length = std::strcspn(p, "/");
        if (length == 0)
            break;
        if (length == 2 && p[0] == '.' && p[1] == '.') {
            while (n > 0 && buffer[n - 1] != '/')
                --n;
            if (n > 0)
                --n;
        } else if (!(length == 1 && p[0] == '.')) {
            buffer[n++] = '/';
            std::memcpy(buffer + n, p, length);
            n += length;
        }
        p += length;
    }
    // The target's root itself, or a path that asks for a directory.
    if (n == 0 || path[given - 1] == '/')
        buffer[n++] = '/';
    if (top + n >= size)
        return tooLong(error);
    std::memmove(buffer + top, buffer, n);
    std::memcpy(buffer, root, top);
    buffer[top + n] = '\0';
    const int saved = errno;
    matchComponents(buffer, top, last);
    errno = saved;
    return buffer;
}

const char* hostPath(const char* path, char* buffer, std::size_t size, int* error,
                     LastComponent last) {
    if (!onTargetVolume(path))
        return path;
    return hostPath(std::getenv("VOK_TARGET_ROOT"), path, buffer, size, error, last);
}

const char* matchIgnoringCase(const char* path, char* buffer, std::size_t size, int* error,
                              LastComponent last) {
    if (path == nullptr) {
        *error = EFAULT;
        return nullptr;
    }
    const std::size_t n = std::strlen(path);
    if (n >= size)
        return tooLong(error);
    std::memcpy(buffer, path, n + 1);
    const int saved = errno;
    matchComponents(buffer, 0, last);
    errno = saved;
    return buffer;
}

} // namespace vxvolume
