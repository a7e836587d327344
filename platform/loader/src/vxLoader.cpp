//===- vxLoader.cpp - Module loader over dlopen ---------------------------===//
//
// Handles are small positive numbers, handed out in increasing order and
// never reused, each mapped to the dlopen handle it stands for. dlopen and
// dlclose run outside the table's lock: a module's constructors and
// destructors may load and free modules themselves.
//
// The table is constant-initialized and has no destructor, so modules that
// are freed while the process exits still find it.
//===----------------------------------------------------------------------===//

#include <vxLoader.h>

#include <vxHostKernel.h>
#include <vxHostLoader.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <new>
#include <pthread.h>
#include <string>
#include <strings.h>
#include <unistd.h>

namespace {

struct Loaded {
    int handle;
    void* dl;
    Loaded* next;
};

pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
Loaded* g_loaded = nullptr;
int g_nextHandle = 1;

// The reason of the thread's latest failed load; a fixed buffer, so that
// recording it never allocates and nothing needs destroying at thread exit.
thread_local char t_lastError[512];

bool verbose() {
    const char* setting = std::getenv("VOK_LOADER_VERBOSE");
    return setting != nullptr && setting[0] != '\0' && std::strcmp(setting, "0") != 0;
}

void report(const char* what, const char* detail) {
    if (verbose())
        std::fprintf(stderr, "%s: %s\n", what, detail);
}

// A failed load: remembered for vxLoaderLastError, shown when verbose.
void loadFailed(const char* detail) {
    std::snprintf(t_lastError, sizeof t_lastError, "%s", detail);
    report("VxLoadLibraryFromPath", detail);
}

// The target's disk volumes ignore the case of letters, a host's file
// system does not. Below the root, a component that does not exist as
// spelled is matched against the directory's entries ignoring case, so that
// /c/tarva/system/ALPHA.out finds alpha.out as it would on the target.
std::string matchIgnoringCase(std::string base, const char* rest) {
    const char* p = rest;
    while (*p != '\0') {
        while (*p == '/')
            base += *p++;
        std::size_t n = std::strcspn(p, "/");
        if (n == 0)
            break;
        std::string name(p, n);
        if (access((base + name).c_str(), F_OK) != 0) {
            if (DIR* dir = opendir(base.empty() ? "." : base.c_str())) {
                while (dirent* entry = readdir(dir))
                    if (strcasecmp(entry->d_name, name.c_str()) == 0) {
                        name = entry->d_name;
                        break;
                    }
                closedir(dir);
            }
        }
        base += name;
        p += n;
    }
    return base;
}

// The host path of a target path (see vxLoader.h).
std::string hostPath(const char* path) {
    const char* root = std::getenv("VOK_TARGET_ROOT");
    if (path[0] == '/') {
        if (root == nullptr || root[0] == '\0')
            return path;
        std::string mapped(root);
        while (!mapped.empty() && mapped.back() == '/')
            mapped.pop_back();
        std::string exact = mapped + path;
        if (access(exact.c_str(), F_OK) == 0)
            return exact;
        return matchIgnoringCase(mapped, path);
    }
    // dlopen searches the library path for a name without a slash.
    if (std::strchr(path, '/') == nullptr)
        return std::string("./") + path;
    return path;
}

// Gives the next handle to dl; 0 when memory or handles have run out.
int enter(void* dl) {
    Loaded* entry = new (std::nothrow) Loaded{0, dl, nullptr};
    if (entry == nullptr)
        return 0;
    pthread_mutex_lock(&g_lock);
    if (g_nextHandle == INT_MAX) {
        pthread_mutex_unlock(&g_lock);
        delete entry;
        return 0;
    }
    entry->handle = g_nextHandle++;
    entry->next = g_loaded;
    g_loaded = entry;
    pthread_mutex_unlock(&g_lock);
    return entry->handle;
}

// Takes the entry of handle out of the table; its dlopen handle, or null.
void* leave(int handle) {
    pthread_mutex_lock(&g_lock);
    Loaded** link = &g_loaded;
    while (*link != nullptr && (*link)->handle != handle)
        link = &(*link)->next;
    Loaded* entry = *link;
    if (entry != nullptr)
        *link = entry->next;
    pthread_mutex_unlock(&g_lock);
    if (entry == nullptr)
        return nullptr;
    void* dl = entry->dl;
    delete entry;
    return dl;
}

} // namespace

extern "C" int VxLoadLibraryFromPath(const char* path, int /*flags*/) {
    t_lastError[0] = '\0';
    if (path == nullptr || path[0] == '\0') {
        // dlopen of an empty name would hand back the main program.
        loadFailed("no module path given");
        return 0;
    }
    void* dl = nullptr;
    try {
        dl = dlopen(hostPath(path).c_str(), RTLD_NOW | RTLD_GLOBAL);
    } catch (const std::bad_alloc&) {
        loadFailed("out of memory");
        return 0;
    }
    if (dl == nullptr) {
        loadFailed(dlerror());
        return 0;
    }
    if (vxSymTblAddModule(dl) != OK) {
        loadFailed("cannot add the module to the symbol table");
        dlclose(dl);
        return 0;
    }
    int handle = enter(dl);
    if (handle == 0) {
        loadFailed("out of module handles");
        vxSymTblRemoveModule(dl);
        dlclose(dl);
    }
    return handle;
}

extern "C" int VxFreeLibrary(int handle, int /*flags*/) {
    void* dl = leave(handle);
    if (dl == nullptr) {
        char text[64];
        std::snprintf(text, sizeof text, "handle %d is not loaded", handle);
        report("VxFreeLibrary", text);
        return ERROR;
    }
    vxSymTblRemoveModule(dl);
    if (dlclose(dl) != 0) {
        report("VxFreeLibrary", dlerror());
        return ERROR;
    }
    return OK;
}

extern "C" const char* vxLoaderLastError(void) {
    return t_lastError;
}

extern "C" int vxLoaderHostPath(const char* path, char* buffer, size_t size) {
    if (path == nullptr || path[0] == '\0' || buffer == nullptr)
        return -1;
    try {
        std::string host = hostPath(path);
        if (host.size() >= size || host.size() > INT_MAX)
            return -1;
        std::memcpy(buffer, host.c_str(), host.size() + 1);
        return static_cast<int>(host.size());
    } catch (const std::bad_alloc&) {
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
