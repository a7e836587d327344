//===- osdep/SharedLibrary.cpp - Loading modules through the target loader ===//

#include "osdep/SharedLibrary.h"

#include "Exception.h"
#include "Mutex.h"
#include "osdep/OSException.h"
#include "osdep/path.h"

#include <symLib.h>
#include <sysSymTbl.h>
#include <vxWorks.h>

#include <atomic>
#include <utility>

namespace ka {
namespace tov {
namespace osdep {

namespace {

/// "VxLoadLibraryFromPath": the module path as 8-bit text and 0; the
/// module's handle, 0 when it was not loaded.
using LoaderFunction = int (*)(const char* path, int flags);
/// "VxFreeLibrary": the handle and 0; its result means nothing here.
using UnloaderFunction = int (*)(int handle, int flags);

/// The messages of one caller of a loader symbol.
struct LookupMessages {
    const char* notFound;
    const char* nullValue;
};

const LookupMessages kLoadMessages = {"SharedLibrary::load got error loading library loader symbol",
                                      "SharedLibrary::load loaded symbol OK but value was NULL"};
const LookupMessages kDeprecatedMessages = {
    "SharedLibrary deprecated c'tor got error loading library loader symbol",
    "SharedLibrary deprecated c'tor loaded symbol OK but value was NULL"};
const LookupMessages kUnloadMessages = {
    "SharedLibrary::unload got error loading library unloader symbol",
    "SharedLibrary::unload loaded symbol OK but value was NULL"};

[[noreturn]] void raiseLoaderError(const char* message) {
    exception::raise(PosixError(AnsiString(message), 0));
}

/// Value of a symbol the module cannot do without, looked up afresh on each
/// call: the loader module may come and go while this module stays.
/// symFindByName takes a mutable name, hence the copy into name.
template <std::size_t N>
char* findRequiredSymbol(const char (&symbol)[N], const LookupMessages& messages) {
    char name[N];
    for (std::size_t i = 0; i < N; ++i)
        name[i] = symbol[i];
    char* value = nullptr;
    SYM_TYPE type = 0;
    if (symFindByName(sysSymTbl, name, &value, &type) != OK)
        raiseLoaderError(messages.notFound);
    if (value == nullptr)
        raiseLoaderError(messages.nullValue);
    return value;
}

LoaderFunction findLoader(const LookupMessages& messages) {
    return reinterpret_cast<LoaderFunction>(findRequiredSymbol("VxLoadLibraryFromPath", messages));
}

UnloaderFunction findUnloader() {
    return reinterpret_cast<UnloaderFunction>(findRequiredSymbol("VxFreeLibrary", kUnloadMessages));
}

/// A last component without any "." gets ".out"; every other path, the
/// empty one and one ending in "/" included, stays as it is.
WideString withModuleExtension(const WideString& path) {
    if (path.empty())
        return WideString();
    WideString last = Path::lastComponent(path);
    if (last.empty() || last.rfind(WideString(u".")) != WideString::npos)
        return WideString(path);
    last.append(u".out");
    return Path::join(Path::parent(path), last);
}

/// The load lock, made by the first load that needs it. Constant-initialized
/// and trivially destructible: nothing is registered to run at exit.
std::atomic<Mutex*> g_LoadLock{nullptr};

Mutex& loadLock() {
    Mutex* lock = g_LoadLock.load(std::memory_order_acquire);
    if (lock != nullptr)
        return *lock;
    Mutex* made = new Mutex();
    if (g_LoadLock.compare_exchange_strong(lock, made, std::memory_order_acq_rel))
        return *made;
    delete made; // another task made it first
    return *lock;
}

/// A load that is resolving its module's own symbols. Loads nest when a
/// module's constructor loads another module in the same task; the chain is
/// read and written only by the task that holds the load lock.
struct ResolvingLoad {
    OwnSymbol* symbols;
    std::size_t count;
    ResolvingLoad* outer;
};
ResolvingLoad* g_InnermostLoad = nullptr;

bool lookUp(const char* name, void** value) {
    char* found = nullptr;
    SYM_TYPE type = 0;
    if (symFindByName(sysSymTbl, const_cast<char*>(name), &found, &type) != OK)
        return false;
    *value = found;
    return true;
}

/// Takes what each name resolves to now as its value before the load.
void notePrevious(OwnSymbol* symbols, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        symbols[i].hadPrevious = lookUp(symbols[i].name, &symbols[i].previous);
}

/// True when name resolves now, to other than what was noted before the
/// load (or it resolved to nothing then): *now is then the loaded module's.
bool changedSinceNoted(const OwnSymbol& symbol, void** now) {
    return lookUp(symbol.name, now) && (!symbol.hadPrevious || *now != symbol.previous);
}

/// After a nested load or unload has changed the table, what each enclosing
/// load will compare with is the table as it is now: the nested module's
/// symbols are not the enclosing module's own.
void renoteEnclosingLoads() {
    for (ResolvingLoad* load = g_InnermostLoad; load != nullptr; load = load->outer)
        notePrevious(load->symbols, load->count);
}

/// Before a nested load or unload changes the table: a name that the
/// enclosing load's module defines may already be in the table, since a
/// loader that enters a module's symbols before running its constructors
/// (the target's loader does) has done so by now. What such a name resolves
/// to, when it differs from its value before the enclosing load began, is
/// that module's own; it is kept, because the nested module may shadow it
/// for good. Only the innermost load's module can have entered symbols since
/// then: each outer one was kept when its own nested load began.
void keepEnclosingOwnValues() {
    ResolvingLoad* load = g_InnermostLoad;
    if (load == nullptr)
        return;
    for (std::size_t i = 0; i < load->count; ++i) {
        OwnSymbol& symbol = load->symbols[i];
        void* now = nullptr;
        if (symbol.value == nullptr && changedSinceNoted(symbol, &now))
            symbol.value = now;
    }
}

/// Makes a load the innermost one for as long as the loader runs.
class InnermostLoad {
public:
    InnermostLoad(OwnSymbol* symbols, std::size_t count) : m_Load{symbols, count, g_InnermostLoad} {
        g_InnermostLoad = &m_Load;
    }
    ~InnermostLoad() { g_InnermostLoad = m_Load.outer; }
    InnermostLoad(const InnermostLoad&) = delete;
    InnermostLoad& operator=(const InnermostLoad&) = delete;

private:
    ResolvingLoad m_Load;
};

} // namespace

SharedLibrary::LoadLock::LoadLock() : m_Lock(&loadLock()), m_Taken(false), m_Held(false) {
    m_Taken = m_Lock->lock();
    m_Held = m_Taken || m_Lock->isLockedByCaller();
}

SharedLibrary::LoadLock::~LoadLock() {
    if (m_Taken)
        m_Lock->unlock();
}

void SharedLibrary::destroyLoadLock() {
    delete g_LoadLock.exchange(nullptr, std::memory_order_acq_rel);
}

SharedLibrary::SharedLibrary() : m_Path(), m_Handle(0), m_UnloadOnDestroy(true), m_Option(false) {}

SharedLibrary::SharedLibrary(const WideString& path, bool unloadOnDestroy, bool option)
    : m_Path(withModuleExtension(path)), m_Handle(0), m_UnloadOnDestroy(unloadOnDestroy),
      m_Option(option) {
    load();
}

SharedLibrary::SharedLibrary(const WideString& path, bool unloadOnDestroy, bool option,
                             OwnSymbol* symbols, std::size_t count)
    : m_Path(withModuleExtension(path)), m_Handle(0), m_UnloadOnDestroy(unloadOnDestroy),
      m_Option(option) {
    loadResolving(symbols, count);
}

SharedLibrary::SharedLibrary(const AnsiString& path, bool unloadOnDestroy, bool option)
    : m_Path(), m_Handle(0), m_UnloadOnDestroy(unloadOnDestroy), m_Option(option) {
    if (path.empty())
        return;
    LoaderFunction loader = findLoader(kDeprecatedMessages);
    LoadLock hold;
    if (!hold.held())
        return;
    keepEnclosingOwnValues();
    m_Handle = loader(path.c_str(), 0);
    renoteEnclosingLoads();
}

SharedLibrary::SharedLibrary(const SharedLibrary& other)
    : m_Path(other.m_Path), m_Handle(0), m_UnloadOnDestroy(other.m_UnloadOnDestroy),
      m_Option(other.m_Option) {
    if (other.isLoaded())
        load();
}

SharedLibrary& SharedLibrary::operator=(const SharedLibrary& other) {
    SharedLibrary copy(other);
    swap(copy);
    return *this;
}

SharedLibrary::~SharedLibrary() noexcept(false) {
    unload();
}

void SharedLibrary::swap(SharedLibrary& other) {
    m_Path.swap(other.m_Path);
    std::swap(m_Handle, other.m_Handle);
    std::swap(m_UnloadOnDestroy, other.m_UnloadOnDestroy);
    std::swap(m_Option, other.m_Option);
}

void SharedLibrary::load() {
    loadResolving(nullptr, 0);
}

void SharedLibrary::loadResolving(OwnSymbol* symbols, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        symbols[i].value = nullptr;
    if (m_Path.empty())
        return;
    LoaderFunction loader = findLoader(kLoadMessages);
    AnsiString narrowPath(m_Path);
    // A load the kernel gives no lock for is not made: the handle stays 0.
    LoadLock hold;
    if (!hold.held())
        return;
    keepEnclosingOwnValues();
    notePrevious(symbols, count);
    {
        InnermostLoad innermost(symbols, count);
        // A refused module leaves the handle 0; callers ask isLoaded.
        m_Handle = loader(narrowPath.c_str(), 0);
    }
    // A name whose value the load changed is the module's own; one that a
    // module loaded by its constructors shadows keeps the value noted before
    // that load (keepEnclosingOwnValues).
    for (std::size_t i = 0; i < count; ++i) {
        void* now = nullptr;
        if (m_Handle == 0)
            symbols[i].value = nullptr;
        else if (changedSinceNoted(symbols[i], &now))
            symbols[i].value = now;
    }
    renoteEnclosingLoads();
}

void SharedLibrary::unload() {
    if (m_Handle == 0 || !m_UnloadOnDestroy)
        return;
    UnloaderFunction unloader = findUnloader();
    // Without the lock the module is freed all the same, but the loads in
    // progress are not told (only the lock's holder may touch them).
    LoadLock hold;
    if (hold.held())
        keepEnclosingOwnValues();
    unloader(m_Handle, 0);
    m_Handle = 0;
    if (hold.held())
        renoteEnclosingLoads();
}

void* SharedLibrary::getFunctionPointer(const AnsiString& name, bool quiet) const {
    // The whole system symbol table is searched, not this object's module.
    // symFindByName only reads the name; its parameter merely lacks const.
    char* value = nullptr;
    SYM_TYPE type = 0;
    if (symFindByName(sysSymTbl, const_cast<char*>(name.c_str()), &value, &type) == OK)
        return value;
    if (!quiet)
        raiseLoaderError("SharedLibrary::getFunctionPointer failed");
    return nullptr;
}

void* SharedLibrary::getFunctionPointer(const WideString& name, bool quiet) const {
    return getFunctionPointer(AnsiString(name), quiet);
}

} // namespace osdep
} // namespace tov
} // namespace ka
