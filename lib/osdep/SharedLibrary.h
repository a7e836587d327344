//===- osdep/SharedLibrary.h - Loading modules through the target loader -*- C++ -*-===//
//
// A SharedLibrary owns one module loaded into the running system. The
// target's kernel has no loader call of its own: the functions that load and
// unload, "VxLoadLibraryFromPath" and "VxFreeLibrary", belong to another
// module and are looked up by name in the system symbol table each time they
// are needed. Symbols are resolved through the same global table, so a
// lookup finds any loaded module's symbol of that name.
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

#include <cstdint>

namespace ka {
namespace tov {
namespace osdep {

class SharedLibrary {
public:
    /// Empty path, nothing loaded, unloadOnDestroy set, option clear.
    SharedLibrary();
    /// Takes path by the ".out" rule above, then loads it.
    SharedLibrary(const WideString& path, bool unloadOnDestroy, bool option);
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
    /// The value of name as this object's own module defines it: the same
    /// name from another module, or from the program, does not count. Null
    /// when the module does not define it or nothing is loaded.
    void* getOwnFunctionPointer(const char* name) const;

private:
    WideString m_Path;
    std::int32_t m_Handle;
    bool m_UnloadOnDestroy;
    bool m_Option; // kept with the object; no operation consults it
};

} // namespace osdep
} // namespace tov
} // namespace ka

#endif // KA_TOV_OSDEP_SHAREDLIBRARY_H
