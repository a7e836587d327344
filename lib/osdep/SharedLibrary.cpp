//===- osdep/SharedLibrary.cpp - Loading modules through the target loader ===//

#include "osdep/SharedLibrary.h"

#include "Exception.h"
#include "osdep/OSException.h"
#include "osdep/path.h"

#include <symLib.h>
#include <sysSymTbl.h>
#include <vxWorks.h>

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

} // namespace

SharedLibrary::SharedLibrary() : m_Path(), m_Handle(0), m_UnloadOnDestroy(true), m_Option(false) {}

SharedLibrary::SharedLibrary(const WideString& path, bool unloadOnDestroy, bool option)
    : m_Path(withModuleExtension(path)), m_Handle(0), m_UnloadOnDestroy(unloadOnDestroy),
      m_Option(option) {
    load();
}

SharedLibrary::SharedLibrary(const AnsiString& path, bool unloadOnDestroy, bool option)
    : m_Path(), m_Handle(0), m_UnloadOnDestroy(unloadOnDestroy), m_Option(option) {
    if (path.empty())
        return;
    LoaderFunction loader = findLoader(kDeprecatedMessages);
    m_Handle = loader(path.c_str(), 0);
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
    if (m_Path.empty())
        return;
    LoaderFunction loader = findLoader(kLoadMessages);
    // A refused module leaves the handle 0; callers ask isLoaded.
    AnsiString narrowPath(m_Path);
    m_Handle = loader(narrowPath.c_str(), 0);
}

void SharedLibrary::unload() {
    if (m_Handle == 0 || !m_UnloadOnDestroy)
        return;
    UnloaderFunction unloader = findUnloader();
    unloader(m_Handle, 0);
    m_Handle = 0;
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

void* SharedLibrary::getOwnFunctionPointer(const char* name) const {
    if (m_Handle == 0)
        return nullptr;
    // The symbol table tells each symbol's module by the loader's handle.
    char* value = nullptr;
    SYM_TYPE type = 0;
    if (symFindByNameInModule(sysSymTbl, const_cast<char*>(name), m_Handle, &value, &type) != OK)
        return nullptr;
    return value;
}

} // namespace osdep
} // namespace tov
} // namespace ka
