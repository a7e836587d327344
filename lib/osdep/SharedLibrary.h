//===- osdep/SharedLibrary.h - Loading modules through the target loader -*- C++ -*-===//
//
// A SharedLibrary owns one module loaded into the running system. The
// target's kernel has no loader call of its own: the functions that load and
// unload, "VxLoadLibraryFromPath" and "VxFreeLibrary", belong to another
// module and are looked up by name in the system symbol table each time they
// are needed. Symbols are resolved through the same global table, so a
// lookup finds any loaded module's symbol of that name.
//
// Every load and unload made through SharedLibrary holds one recursive lock,
// the load lock. Under it a load can also tell which of some names the
// loaded module defines itself, with symFindByName alone: the table answers
// the newest definition first, so a name whose value the load did not change
// is not the module's own (see OwnSymbol). A loader that enters the
// module's symbols before running its constructors (the target's) lets a
// module loaded by those constructors shadow them: the value each had when
// that nested load began is the module's own then.
//
// A path whose last component has no "." gets ".out" added:
//   /c/tarva/system/vokin      => /c/tarva/system/vokin.out
//   /c/tarva/system/vokin.dll  => unchanged
//   /c/tarva/system/           => unchanged (empty last component)
//
// A module the loader refuses leaves the object unloaded (isLoaded() false)
// without raising; a missing loader or unloader raises PosixError with code 0.
//===----------------------------------------------------------------------===//
#ifndef KA_TOV_OSDEP_SHAREDLIBRARY_H
#define KA_TOV_OSDEP_SHAREDLIBRARY_H

#include "StringBase.h"

#include <cstddef>
#include <cstdint>

namespace ka {
namespace tov {
class Mutex;
namespace osdep {

/// A name that a load resolves as the loaded module's own definition.
struct OwnSymbol {
    /// The symbol's name.
    const char* name;
    /// After the load: the module's own value of name; null when the module
    /// does not define it, or when nothing was loaded.
    void* value;
    /// Kept by the load: what name resolved to before the module came in.
    void* previous;
    bool hadPrevious;
};

class SharedLibrary {
public:
    /// Holds the load lock for a scope. The lock is recursive: loads that a
    /// module's constructor makes through SharedLibrary take it again in the
    /// same task. Throws std::bad_alloc when the lock cannot be made.
    class LoadLock {
    public:
        LoadLock();
        ~LoadLock();
        LoadLock(const LoadLock&) = delete;
        LoadLock& operator=(const LoadLock&) = delete;
        /// True when the calling task holds the lock: taken here, or already
        /// its own when the kernel refused this take. False: do not load.
        bool held() const { return m_Held; }

    private:
        Mutex* m_Lock;
        bool m_Taken;
        bool m_Held;
    };
    /// Deletes the load lock; for the module's destructor table, when no
    /// load can be running. A later load makes it again.
    static void destroyLoadLock();

    /// Empty path, nothing loaded, unloadOnDestroy set, option clear.
    SharedLibrary();
    /// Takes path by the ".out" rule above, then loads it.
    SharedLibrary(const WideString& path, bool unloadOnDestroy, bool option);
    /// The same, and sets the value of each of the count symbols to the
    /// definition the loaded module itself brought into the symbol table:
    ///   module defines name                         => its value
    ///   module lacks name, an older module has it   => null
    ///   the same file is already loaded elsewhere   => null (its values do
    ///                                                  not change)
    /// Loads and unloads that the module's constructors make through
    /// SharedLibrary are accounted for; loads past SharedLibrary are not.
    SharedLibrary(const WideString& path, bool unloadOnDestroy, bool option, OwnSymbol* symbols,
                  std::size_t count);
    /// Loads the 8-bit path as given, without the ".out" rule. The object
    /// keeps no path, so a copy of it loads nothing.
    [[deprecated("use the constructor taking a wide path")]] SharedLibrary(const AnsiString& path,
                                                                           bool unloadOnDestroy,
                                                                           bool option);
    /// Same path and flags; loads the path again when other has a module loaded.
    SharedLibrary(const SharedLibrary& other);
    /// Copy and exchange: the old module is unloaded under the old flags.
    SharedLibrary& operator=(const SharedLibrary& other);
    /// Unloads; a missing unloader lets its PosixError leave the destructor.
    virtual ~SharedLibrary() noexcept(false);

    /// Exchanges path, handle and both flags.
    void swap(SharedLibrary& other);

    /// Loads the path (nothing for an empty one). Call it on an unloaded object.
    void load();
    /// Unloads when a module is loaded and unloadOnDestroy is set.
    void unload();

    bool isLoaded() const { return m_Handle != 0; }
    /// The loader's handle; 0 when nothing is loaded.
    std::int32_t getHandle() const { return m_Handle; }

    /// The value of the global symbol name, from any loaded module; when it
    /// is not found, null if quiet, else PosixError.
    void* getFunctionPointer(const AnsiString& name, bool quiet) const;
    /// The same for a wide name, narrowed first (units above 0xFF become "?").
    void* getFunctionPointer(const WideString& name, bool quiet) const;

private:
    void loadResolving(OwnSymbol* symbols, std::size_t count);

    WideString m_Path;
    std::int32_t m_Handle;
    bool m_UnloadOnDestroy;
    bool m_Option; // kept with the object; no operation consults it
};

} // namespace osdep
} // namespace tov
} // namespace ka

#endif // KA_TOV_OSDEP_SHAREDLIBRARY_H
