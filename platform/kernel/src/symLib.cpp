//===- symLib.cpp - The system symbol table over the dynamic linker -------===//
//
// The table is a list of dlopen handles, newest first, registered by the
// loader. A lookup asks each module in turn for the symbols it defines, then
// the process's global scope.
//
// Lookups do not hold the table's lock while they call into the dynamic
// linker: a module's constructors may look symbols up while dlopen holds the
// linker's own lock. Instead a lookup pins the modules it is about to search,
// and removing a module waits until no lookup has it pinned, so a module is
// never searched after the loader has closed it.
//
// Everything here is constant-initialized and has no destructor, so the table
// keeps working while other objects are torn down at process exit.
//===----------------------------------------------------------------------===//

#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif

#include "Schedule.h"

#include <symLib.h>
#include <sysSymTbl.h>
#include <vxHostKernel.h>

#include <atomic>
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <new>
#include <pthread.h>

namespace {

struct Module {
    void* handle;            // a dlopen handle, or the table that lookup searches
    VxSymTableLookup lookup; // null for a dlopen handle
    int loaderHandle;        // the loader's handle for the module; 0 for none
    Module* next;            // next older
    int pins;                // lookups searching this module
    bool removed;            // no longer searched; unlinked and freed once pins reaches 0
    bool claimed;            // a removal is under way (a detached module has none yet)
};

} // namespace

struct vxHostSymtab {
    pthread_mutex_t lock;
    pthread_cond_t unpinned;
    Module* newest;
};

namespace {

vxHostSymtab g_systemTable = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, nullptr};

class TableLock {
public:
    TableLock() { pthread_mutex_lock(&g_systemTable.lock); }
    ~TableLock() { pthread_mutex_unlock(&g_systemTable.lock); }
    TableLock(const TableLock&) = delete;
    TableLock& operator=(const TableLock&) = delete;
};

// Held around each call into the dynamic linker, which takes the C library's
// loader lock: a controlled run models that lock (vxHostSchedule.h).
class InDynamicLinker {
public:
    InDynamicLinker() {
        if (vxschedule::active())
            vxHostDynamicLinkerEnter();
    }
    ~InDynamicLinker() {
        if (vxschedule::active())
            vxHostDynamicLinkerLeave();
    }
    InDynamicLinker(const InDynamicLinker&) = delete;
    InDynamicLinker& operator=(const InDynamicLinker&) = delete;
};

SYM_TYPE kindOf(void* address) {
    Dl_info info;
    void* entry = nullptr;
    if (address == nullptr)
        return SYM_GLOBAL | SYM_DATA;
    InDynamicLinker linker;
    if (dladdr1(address, &info, &entry, RTLD_DL_SYMENT) != 0 && entry != nullptr) {
        unsigned type = ELF32_ST_TYPE(static_cast<const ElfW(Sym)*>(entry)->st_info);
        if (type == STT_FUNC || type == STT_GNU_IFUNC)
            return SYM_GLOBAL | SYM_TEXT;
    }
    return SYM_GLOBAL | SYM_DATA;
}

// True when the object that holds address is the one behind handle.
bool definedBy(void* handle, void* address) {
    if (address == nullptr)
        return true; // an absolute symbol of value 0: nothing to check
    link_map* own = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &own) != 0 || own == nullptr)
        return false;
    Dl_info info;
    void* holder = nullptr;
    if (dladdr1(address, &info, &holder, RTLD_DL_LINKMAP) == 0)
        return false;
    return static_cast<link_map*>(holder) == own;
}

// The program's handle, whose scope is the process's global scope. Asked
// for it rather than RTLD_DEFAULT: a lookup through RTLD_DEFAULT from this
// library makes the dynamic linker keep any loaded module it answers from
// mapped for good, so a module freed while another task looked a name up
// would never be closed.
std::atomic<void*> g_programScope{nullptr};

void* programScope() {
    void* scope = g_programScope.load(std::memory_order_acquire);
    if (scope == nullptr) {
        // Another task may do the same meanwhile: the handle is the same.
        InDynamicLinker linker;
        scope = dlopen(nullptr, RTLD_NOW);
        g_programScope.store(scope, std::memory_order_release);
    }
    return scope;
}

// dlsym with a null value told apart from a missing symbol; for a module
// handle, only a symbol that module defines itself. One hold of the C
// library's lock in a controlled run covers the dlsym and the dladdr that
// checks its answer: what runs between them touches nothing of another
// task's.
bool lookUp(void* handle, const char* name, void** value) {
    InDynamicLinker linker;
    dlerror();
    void* address = dlsym(handle, name);
    if (dlerror() != nullptr)
        return false;
    if (handle != programScope() && !definedBy(handle, address))
        return false;
    *value = address;
    return true;
}

// One pin fewer; the last pin of a module being removed lets the removal go on.
void dropPin(Module* module) {
    vxschedule::release(module);
    if (--module->pins == 0 && module->removed) {
        pthread_cond_broadcast(&g_systemTable.unpinned);
        vxschedule::wake(module);
    }
}

void unpin(Module* module) {
    TableLock lock;
    dropPin(module);
}

// Pins the newest module that carries loaderHandle, or returns null.
Module* pinLoaded(int loaderHandle) {
    TableLock lock;
    Module* module = g_systemTable.newest;
    while (module != nullptr && (module->removed || module->loaderHandle != loaderHandle))
        module = module->next;
    if (module != nullptr) {
        ++module->pins;
        vxschedule::hold(module);
    }
    return module;
}

// Stores what a lookup found; kind is 0 when the dynamic linker is to tell it.
STATUS storeFound(void* value, SYM_TYPE kind, char** pValue, SYM_TYPE* pType) {
    if (pValue != nullptr)
        *pValue = static_cast<char*>(value);
    if (pType != nullptr)
        *pType = kind != 0 ? kind : kindOf(value);
    return OK;
}

// Looks name up among the symbols module defines itself.
bool lookUpIn(const Module* module, const char* name, void** value, SYM_TYPE* kind) {
    *kind = 0;
    if (module->lookup != nullptr)
        return module->lookup(module->handle, name, value, kind) == OK;
    return lookUp(module->handle, name, value);
}

STATUS addModule(void* handle, VxSymTableLookup lookup, int moduleHandle) {
    Module* module =
        new (std::nothrow) Module{handle, lookup, moduleHandle, nullptr, 0, false, false};
    if (module == nullptr)
        return ERROR;
    if (vxschedule::active()) {
        vxSchedulePoint(VX_POINT_SYM_ENTER, handle);
        const char* name = vxschedule::moduleName(moduleHandle);
        vxScheduleName(module, name != nullptr ? name : "a module");
    }
    TableLock lock;
    module->next = g_systemTable.newest;
    g_systemTable.newest = module;
    return OK;
}

// Pins the module after `after` (or the newest when after is null), unpins
// `after`, and returns the pinned module or null at the end of the list.
Module* pinNext(Module* after) {
    TableLock lock;
    Module* next = after == nullptr ? g_systemTable.newest : after->next;
    // A module being removed is skipped: it is about to be closed.
    while (next != nullptr && next->removed)
        next = next->next;
    if (next != nullptr) {
        ++next->pins;
        vxschedule::hold(next);
    }
    if (after != nullptr)
        dropPin(after);
    return next;
}

// Removes the newest module that matches and that no other removal has
// claimed; a detached one is taken as well when detached is set. See the
// callers below.
template <typename Matches>
STATUS removeModule(Matches matches, bool detached) {
    vxschedule::point(VX_POINT_SYM_REMOVE, nullptr);
    TableLock lock;
    Module** link = &g_systemTable.newest;
    while (*link != nullptr &&
           (!matches(**link) || (*link)->claimed || ((*link)->removed && !detached)))
        link = &(*link)->next;
    Module* module = *link;
    if (module == nullptr)
        return ERROR;
    // Marked first and unlinked only when no lookup stands on it, so a
    // pinned lookup can still step to the next module.
    module->removed = true;
    module->claimed = true;
    while (module->pins != 0) {
        if (vxschedule::controlsCaller()) {
            // The run lets the pinning tasks go on instead.
            pthread_mutex_unlock(&g_systemTable.lock);
            vxschedule::wait(VX_WAIT_PINS, module, 0, false);
            pthread_mutex_lock(&g_systemTable.lock);
            continue;
        }
        pthread_cond_wait(&g_systemTable.unpinned, &g_systemTable.lock);
    }
    link = &g_systemTable.newest;
    while (*link != module)
        link = &(*link)->next;
    *link = module->next;
    delete module;
    return OK;
}

} // namespace

extern "C" {

SYMTAB_ID sysSymTbl = &g_systemTable;

STATUS symFindByName(SYMTAB_ID symTblId, char* name, char** pValue, SYM_TYPE* pType) {
    if (symTblId == nullptr || symTblId != &g_systemTable || name == nullptr)
        return ERROR;
    vxschedule::point(VX_POINT_SYM_LOOKUP, name);
    void* value = nullptr;
    SYM_TYPE kind = 0;
    bool found = false;
    for (Module* module = pinNext(nullptr); module != nullptr; module = pinNext(module)) {
        if (lookUpIn(module, name, &value, &kind)) {
            found = true;
            unpin(module);
            break;
        }
    }
    if (!found) {
        kind = 0;
        found = lookUp(programScope(), name, &value);
    }
    if (!found)
        return ERROR;
    return storeFound(value, kind, pValue, pType);
}

STATUS symFindByNameInModule(SYMTAB_ID symTblId, char* name, int moduleHandle, char** pValue,
                             SYM_TYPE* pType) {
    if (symTblId == nullptr || symTblId != &g_systemTable || name == nullptr || moduleHandle == 0)
        return ERROR;
    vxschedule::point(VX_POINT_SYM_LOOKUP, name);
    Module* module = pinLoaded(moduleHandle);
    if (module == nullptr)
        return ERROR;
    void* value = nullptr;
    SYM_TYPE kind = 0;
    bool defined = lookUpIn(module, name, &value, &kind);
    unpin(module);
    if (!defined)
        return ERROR;
    return storeFound(value, kind, pValue, pType);
}

STATUS vxSymTblAddModule(void* dlHandle, int moduleHandle) {
    if (dlHandle == nullptr)
        return ERROR;
    return addModule(dlHandle, nullptr, moduleHandle);
}

STATUS vxSymTblAddTable(const void* table, VxSymTableLookup lookup, int moduleHandle) {
    if (table == nullptr || lookup == nullptr)
        return ERROR;
    return addModule(const_cast<void*>(table), lookup, moduleHandle);
}

int vxSymTblModuleCount(void) {
    TableLock lock;
    int count = 0;
    for (const Module* module = g_systemTable.newest; module != nullptr; module = module->next)
        ++count;
    return count;
}

STATUS vxSymTblRemoveModule(void* dlHandle) {
    return removeModule([dlHandle](const Module& m) { return m.handle == dlHandle; }, false);
}

STATUS vxSymTblRemoveLoaderModule(int moduleHandle) {
    if (moduleHandle == 0)
        return ERROR;
    return removeModule([moduleHandle](const Module& m) { return m.loaderHandle == moduleHandle; },
                        true);
}

STATUS vxSymTblDetachLoaderModule(int moduleHandle) {
    if (moduleHandle == 0)
        return ERROR;
    vxschedule::point(VX_POINT_SYM_REMOVE, nullptr);
    TableLock lock;
    Module* module = g_systemTable.newest;
    while (module != nullptr && (module->removed || module->loaderHandle != moduleHandle))
        module = module->next;
    if (module == nullptr)
        return ERROR;
    // Lookups skip it from now on; those that have it pinned finish with it.
    module->removed = true;
    return OK;
}

} // extern "C"
