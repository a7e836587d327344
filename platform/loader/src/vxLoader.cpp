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

bool verbose() {
    const char* setting = std::getenv("VOK_LOADER_VERBOSE");
    return setting != nullptr && setting[0] != '\0' && std::strcmp(setting, "0") != 0;
}

void report(const char* what, const char* detail) {
    if (verbose())
        std::fprintf(stderr, "%s: %s\n", what, detail);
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

// Gives the next handle to dl and adds dl to the system symbol table, its
// symbols carrying that handle; the handle is entered only once they are
// there. 0 (and the reason in *why) when memory or handles have run out or
// the symbol table refuses the module.
int enter(void* dl, const char** why) {
    Loaded* entry = new (std::nothrow) Loaded{0, dl, nullptr};
    *why = "out of memory";
    if (entry == nullptr)
        return 0;
    pthread_mutex_lock(&g_lock);
    *why = "out of module handles";
    if (g_nextHandle == INT_MAX || vxSymTblAddModule(dl, g_nextHandle) != OK) {
        if (g_nextHandle != INT_MAX)
            *why = "cannot add the module to the symbol table";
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
    if (path == nullptr || path[0] == '\0') {
        // dlopen of an empty name would hand back the main program.
        report("VxLoadLibraryFromPath", "no module path given");
        return 0;
    }
    void* dl = nullptr;
    try {
        dl = dlopen(hostPath(path).c_str(), RTLD_NOW | RTLD_GLOBAL);
    } catch (const std::bad_alloc&) {
        report("VxLoadLibraryFromPath", "out of memory");
        return 0;
    }
    if (dl == nullptr) {
        report("VxLoadLibraryFromPath", dlerror());
        return 0;
    }
    const char* why = nullptr;
    int handle = enter(dl, &why);
    if (handle == 0) {
        report("VxLoadLibraryFromPath", why);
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
