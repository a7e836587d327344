//===- vxLoader.cpp - Module loader over dlopen ---------------------------===//
//
// Handles are small positive numbers, handed out in increasing order and
// never reused, each mapped to the dlopen handle it stands for. dlopen and
// dlclose run outside the table's lock: a module's constructors and
// destructors may load and free modules themselves.
//
// dlopen and dlclose themselves run under a recursive lock of ours, the
// kernel emulation's loader lock (vxHostSchedule.h). The C library
// serializes them with its own recursive lock already, one that
// ThreadSanitizer cannot see, so it reported the loader's memory handed from
// one task's dlclose to another's dlopen as a race. Ours is taken just
// outside the C library's and is recursive like it (constructors and
// destructors that load or free modules take it again in their own task),
// so it adds no wait that the C library's lock does not already impose on
// modules loaded through these two functions. A controlled run of the
// kernel models both locks, and each entry to and return from the two
// functions is one of its scheduling points.
//
// A module's constructors and destructors run inside dlopen and dlclose,
// where this task holds the C library's loader lock. A lookup of another
// task may have a module pinned and wait for that lock inside dlsym, so a
// module freed there cannot wait for its lookups: it leaves the symbol
// table at once and is closed when the task's outermost dlopen or dlclose
// has returned. There the task holds neither that lock nor ours (it may
// hold its caller's locks, as any load does), and the lookups it then waits
// for hold nothing but their pin while they wait for the C library's lock.
//
// A module in its target form (a PowerPC relocatable object) is placed by
// the loader itself (TargetLoader.h); its entry carries the module instead
// of a dlopen handle. Such loads and frees run under the same recursive lock.
//
// The table is constant-initialized and has no destructor, so modules that
// are freed while the process exits still find it.
//===----------------------------------------------------------------------===//

#include <vxLoader.h>

#include "TargetLoader.h"

#include <vxHostKernel.h>
#include <vxHostLoader.h>
#include <vxHostSchedule.h>
#include <vxVolumePath.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <exception>
#include <new>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

struct Loaded {
    int handle;
    void* dl;                       // null for a target-form module
    vxloader::TargetModule* target; // null for a shared object
    Loaded* next;
};

pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
Loaded* g_loaded = nullptr;
int g_nextHandle = 1;

// The reason of the thread's latest failed load; a fixed buffer, so that
// recording it never allocates and nothing needs destroying at thread exit.
thread_local char t_lastError[512];

// How deep this task is inside dlopen and dlclose, that is, whether it holds
// the C library's loader lock; and the modules it freed there, to be closed
// once it is out.
thread_local int t_dynamicLinkerDepth = 0;
thread_local Loaded* t_deferredCloses = nullptr;

class DlLock {
public:
    DlLock() { vxHostLoaderLockTake(); }
    ~DlLock() { vxHostLoaderLockGive(); }
    DlLock(const DlLock&) = delete;
    DlLock& operator=(const DlLock&) = delete;
};

// A scheduling point of a controlled run when the enclosing call returns.
class PointOnReturn {
public:
    PointOnReturn(VxPoint point, const void* object) : m_Point(point), m_Object(object) {}
    ~PointOnReturn() { vxSchedulePoint(m_Point, m_Object); }
    PointOnReturn(const PointOnReturn&) = delete;
    PointOnReturn& operator=(const PointOnReturn&) = delete;

private:
    VxPoint m_Point;
    const void* m_Object;
};

// The file name of a host path, which names a module in a controlled run's
// descriptions.
void nameModule(int handle, const char* file) {
    if (vxScheduleActive() == 0)
        return;
    const char* slash = std::strrchr(file, '/');
    vxScheduleNameModule(handle, slash != nullptr ? slash + 1 : file);
}

// An exception that leaves a module's constructor unwinds through dlopen
// and is caught here, so that it never reaches the caller of the loader:
// the load is refused with the reason in *raised. The C library's loader
// lock stays held by this task all the same (see vxLoader.h).
// raised is a buffer of size bytes, left empty when nothing was raised.
// The C library declares dlopen not to throw, so a direct call would get no
// handler here and the exception would pass on; it is called through a
// pointer of a type that may throw.
void* openModule(const char* hostPath, char* raised, std::size_t size) {
    DlLock lock;
    raised[0] = '\0';
    void* (*const volatile open)(const char*, int) = dlopen;
    ++t_dynamicLinkerDepth;
    vxHostDynamicLinkerEnter();
    try {
        void* dl = open(hostPath, RTLD_NOW | RTLD_GLOBAL);
        vxHostDynamicLinkerLeave();
        --t_dynamicLinkerDepth;
        return dl;
    } catch (const std::exception& e) {
        std::snprintf(raised, size, "%s", e.what()[0] != '\0' ? e.what() : "no message");
    } catch (...) {
        std::snprintf(raised, size, "not a std::exception");
    }
    // The depth stays: the C library's lock is this task's for good, so
    // modules it frees from now on are never closed rather than waited for.
    vxHostDynamicLinkerKeep();
    return nullptr;
}

// dlerror's text is kept per task, so it can be read after the lock is given back.
int closeModule(void* dl) {
    DlLock lock;
    ++t_dynamicLinkerDepth;
    vxHostDynamicLinkerEnter();
    const int status = dlclose(dl);
    vxHostDynamicLinkerLeave();
    --t_dynamicLinkerDepth;
    return status;
}

bool verbose() {
    const char* setting = std::getenv("VOK_LOADER_VERBOSE");
    return setting != nullptr && setting[0] != '\0' && std::strcmp(setting, "0") != 0;
}

void report(const char* what, const char* detail) {
    if (verbose())
        std::fprintf(stderr, "%s: %s\n", what, detail);
}

// Removes a shared-form module from the symbol table, once no lookup
// searches it, and closes it.
int removeAndClose(int handle, void* dl) {
    // By the handle being freed: a file loaded twice has one dlopen handle.
    vxSymTblRemoveLoaderModule(handle);
    if (closeModule(dl) != 0) {
        report("VxFreeLibrary", dlerror());
        return ERROR;
    }
    return OK;
}

// Closes what this task freed inside dlopen or dlclose, once it is out of
// the outermost one; a destructor that frees again adds to the list.
class DeferredCloses {
public:
    DeferredCloses() = default;
    ~DeferredCloses() {
        while (t_dynamicLinkerDepth == 0 && t_deferredCloses != nullptr) {
            Loaded* entry = t_deferredCloses;
            t_deferredCloses = entry->next;
            removeAndClose(entry->handle, entry->dl);
            delete entry;
        }
    }
    DeferredCloses(const DeferredCloses&) = delete;
    DeferredCloses& operator=(const DeferredCloses&) = delete;
};

// A failed load: remembered for vxLoaderLastError, shown when verbose.
void loadFailed(const char* detail) {
    std::snprintf(t_lastError, sizeof t_lastError, "%s", detail);
    report("VxLoadLibraryFromPath", detail);
}

// The host file that VxLoadLibraryFromPath opens for path (see vxLoader.h),
// into *host; false with the error number in *error when the path does not
// map.
bool hostPath(const char* path, std::string* host, int* error) {
    char buffer[vxvolume::kPathSize];
    const char* mapped = vxvolume::hostPath(path, buffer, sizeof buffer, error);
    if (mapped == nullptr)
        return false;
    // dlopen searches the library path for a name without a slash.
    if (std::strchr(mapped, '/') == nullptr)
        *host = std::string("./") + mapped;
    else
        *host = mapped;
    return true;
}

// hostPath, or the failure recorded with its reason.
bool hostPathOrFailure(const char* path, std::string* host) {
    int error = 0;
    if (hostPath(path, host, &error))
        return true;
    char text[sizeof t_lastError];
    std::snprintf(text, sizeof text, "%s: %s", path, std::strerror(error));
    loadFailed(text);
    return false;
}

// Gives the next handle to dl and adds dl to the system symbol table, its
// symbols carrying that handle; the handle is entered only once they are
// there. 0 (and the reason in *why) when memory or handles have run out or
// the symbol table refuses the module. The table's lock is not held while
// the symbol table is changed: that is a scheduling point of a controlled
// run, and a task must not wait at one holding a lock the run cannot see.
int enter(void* dl, const char* file, const char** why) {
    Loaded* entry = new (std::nothrow) Loaded{0, dl, nullptr, nullptr};
    *why = "out of memory";
    if (entry == nullptr)
        return 0;
    pthread_mutex_lock(&g_lock);
    const int handle = g_nextHandle == INT_MAX ? 0 : g_nextHandle++;
    pthread_mutex_unlock(&g_lock);
    *why = "out of module handles";
    if (handle == 0) {
        delete entry;
        return 0;
    }
    nameModule(handle, file);
    if (vxSymTblAddModule(dl, handle) != OK) {
        *why = "cannot add the module to the symbol table";
        delete entry;
        return 0;
    }
    entry->handle = handle;
    pthread_mutex_lock(&g_lock);
    entry->next = g_loaded;
    g_loaded = entry;
    pthread_mutex_unlock(&g_lock);
    return handle;
}

// Loads a target-form module under the next handle, which is entered only
// once the module is loaded; 0 (and the reason recorded) when it is not.
int loadTarget(const char* file) {
    pthread_mutex_lock(&g_lock);
    const int handle = g_nextHandle == INT_MAX ? 0 : g_nextHandle++;
    pthread_mutex_unlock(&g_lock);
    if (handle == 0) {
        loadFailed("out of module handles");
        return 0;
    }
    Loaded* entry = new (std::nothrow) Loaded{handle, nullptr, nullptr, nullptr};
    nameModule(handle, file);
    std::string why;
    try {
        DlLock lock;
        if (entry != nullptr)
            entry->target = vxloader::loadTargetModule(file, handle, &why);
    } catch (const std::bad_alloc&) {
        why = "out of memory";
    }
    if (entry == nullptr || entry->target == nullptr) {
        // Named by its file, as the dynamic linker names a shared object.
        why = std::string(file) + ": " + (entry == nullptr ? "out of memory" : why);
        loadFailed(why.c_str());
        delete entry;
        return 0;
    }
    pthread_mutex_lock(&g_lock);
    entry->next = g_loaded;
    g_loaded = entry;
    pthread_mutex_unlock(&g_lock);
    return handle;
}

// Takes the entry of handle out of the table; null when it is not loaded.
Loaded* leave(int handle) {
    pthread_mutex_lock(&g_lock);
    Loaded** link = &g_loaded;
    while (*link != nullptr && (*link)->handle != handle)
        link = &(*link)->next;
    Loaded* entry = *link;
    if (entry != nullptr)
        *link = entry->next;
    pthread_mutex_unlock(&g_lock);
    return entry;
}

} // namespace

extern "C" int VxLoadLibraryFromPath(const char* path, int /*flags*/) {
    vxSchedulePoint(VX_POINT_LOAD, path);
    PointOnReturn done(VX_POINT_LOAD_DONE, path);
    DeferredCloses deferred;
    t_lastError[0] = '\0';
    if (path == nullptr || path[0] == '\0') {
        // dlopen of an empty name would hand back the main program.
        loadFailed("no module path given");
        return 0;
    }
    std::string file;
    try {
        if (!hostPathOrFailure(path, &file))
            return 0;
    } catch (const std::bad_alloc&) {
        loadFailed("out of memory");
        return 0;
    }
    // dlopen would wait for a writer on a named pipe, with the loader's
    // locks held, and read a device: only a regular file is a module. A
    // missing file is left to dlopen, which says so.
    struct stat status;
    if (stat(file.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
        char text[sizeof t_lastError];
        std::snprintf(text, sizeof text, "%s: not a regular file", file.c_str());
        loadFailed(text);
        return 0;
    }
    if (vxloader::isTargetObjectFile(file.c_str()))
        return loadTarget(file.c_str());
    // The module's constructors run inside dlopen, in this task; one that
    // cannot start refuses the load through the scope.
    VxLoadScope scope;
    vxLoadScopeEnterFile(&scope, file.c_str());
    char raised[256];
    void* dl = openModule(file.c_str(), raised, sizeof raised);
    bool refused = vxLoadScopeLeave(&scope) != 0;
    if (raised[0] != '\0') {
        char text[sizeof t_lastError];
        std::snprintf(text, sizeof text,
                      "a constructor of the module raised an exception (%s); the C library's "
                      "loader lock stays held by this task",
                      raised);
        loadFailed(text);
        return 0;
    }
    if (dl == nullptr) {
        loadFailed(dlerror());
        return 0;
    }
    if (refused) {
        loadFailed("the module refused to start");
        closeModule(dl);
        return 0;
    }
    const char* why = nullptr;
    int handle = enter(dl, file.c_str(), &why);
    if (handle == 0) {
        loadFailed(why);
        closeModule(dl);
    }
    return handle;
}

extern "C" int VxFreeLibrary(int handle, int /*flags*/) {
    vxSchedulePoint(VX_POINT_FREE, nullptr);
    PointOnReturn done(VX_POINT_FREE_DONE, nullptr);
    DeferredCloses deferred;
    Loaded* entry = leave(handle);
    if (entry == nullptr) {
        char text[64];
        std::snprintf(text, sizeof text, "handle %d is not loaded", handle);
        report("VxFreeLibrary", text);
        return ERROR;
    }
    if (entry->target == nullptr && t_dynamicLinkerDepth != 0) {
        vxSymTblDetachLoaderModule(handle);
        entry->next = t_deferredCloses;
        t_deferredCloses = entry;
        return OK;
    }
    void* dl = entry->dl;
    vxloader::TargetModule* target = entry->target;
    delete entry;
    if (target != nullptr) {
        // A module that others are bound to stays mapped until they go.
        std::string stays;
        {
            DlLock lock;
            try {
                vxloader::unloadTargetModule(target, &stays);
            } catch (const std::bad_alloc&) {
                stays.clear(); // only the note could not be made
            }
        }
        if (!stays.empty())
            report("VxFreeLibrary", stays.c_str());
        return OK;
    }
    return removeAndClose(handle, dl);
}

extern "C" const char* vxLoaderLastError(void) {
    return t_lastError;
}

extern "C" int vxLoaderHostPath(const char* path, char* buffer, size_t size) {
    if (path == nullptr || path[0] == '\0' || buffer == nullptr)
        return -1;
    try {
        std::string host;
        int error = 0;
        if (!hostPath(path, &host, &error))
            return -1;
        if (host.size() >= size || host.size() > INT_MAX)
            return -1;
        std::memcpy(buffer, host.c_str(), host.size() + 1);
        return static_cast<int>(host.size());
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

extern "C" int vxLoaderUnresolvedSymbols(const char* path,
                                         void (*each)(const char* name, void* context),
                                         void* context) {
    t_lastError[0] = '\0';
    if (path == nullptr || path[0] == '\0' || each == nullptr) {
        loadFailed("no module path given");
        return -1;
    }
    try {
        std::string file;
        if (!hostPathOrFailure(path, &file))
            return -1;
        if (!vxloader::isTargetObjectFile(file.c_str())) {
            loadFailed((file + ": not a module in its target form").c_str());
            return -1;
        }
        std::vector<std::string> names;
        std::string why;
        if (!vxloader::unresolvedSymbols(file.c_str(), &names, &why)) {
            loadFailed((file + ": " + why).c_str());
            return -1;
        }
        for (const std::string& name : names)
            each(name.c_str(), context);
        return static_cast<int>(names.size() > INT_MAX ? INT_MAX : names.size());
    } catch (const std::bad_alloc&) {
        loadFailed("out of memory");
        return -1;
    }
}

extern "C" void* vxLoaderDlHandle(int handle) {
    pthread_mutex_lock(&g_lock);
    const Loaded* entry = g_loaded;
    while (entry != nullptr && entry->handle != handle)
        entry = entry->next;
    void* dl = entry != nullptr ? entry->dl : nullptr;
    pthread_mutex_unlock(&g_lock);
    return dl;
}
