//===- ServerModule.cpp - One loaded server module ------------------------===//

#include "ServerModule.h"

#include "StringBase.h"
#include "osdep/SharedLibrary.h"

#include <cstdio>
#include <memory>

using ka::tov::AnsiString;
using ka::tov::WideString;
using ka::tov::osdep::OwnSymbol;
using ka::tov::osdep::SharedLibrary;

namespace vok {

namespace {

VokServerEntry entryOf(const OwnSymbol& symbol) {
    return reinterpret_cast<VokServerEntry>(symbol.value);
}

} // namespace

ServerModule::ServerModule(const char16_t* path)
    : m_Library(nullptr), m_OpenStorage2(nullptr), m_CreateStorage2(nullptr),
      m_GetConfiguration2(nullptr), m_Status(0) {
    // The copy is bounded by the field: the runtime never passes a longer
    // path, and a longer one is cut rather than overrun.
    std::uint32_t i = 0;
    for (; i + 1 < kModulePathUnits && path[i] != 0; ++i)
        m_Path[i] = path[i];
    m_Path[i] = 0;

    // Each entry as the module itself defines it: one it lacks stays null,
    // never another module's (or the program's) function of that name.
    OwnSymbol entries[] = {{"vokOpenStorage2_vokin", nullptr, nullptr, false},
                           {"vokCreateStorage2_vokin", nullptr, nullptr, false},
                           {"vokGetConfiguration2_vokin", nullptr, nullptr, false}};
    // Nothing raises while the library holds a module, so the unique_ptr only
    // ever destroys an unloaded one, whose unloader is never looked up.
    std::unique_ptr<SharedLibrary> library(
        new SharedLibrary(WideString(m_Path), /*unloadOnDestroy=*/true, /*option=*/true, entries,
                          sizeof entries / sizeof entries[0]));
    if (library->isLoaded()) {
        m_OpenStorage2 = entryOf(entries[0]);
        m_CreateStorage2 = entryOf(entries[1]);
        m_GetConfiguration2 = entryOf(entries[2]);
    } else {
        AnsiString narrowPath{WideString(m_Path)};
        std::printf("Failed to load %s", narrowPath.c_str());
        std::fflush(stdout);
        m_Status = VOK_E_FAIL;
    }
    m_Library = library.release();
}

ServerModule::~ServerModule() noexcept(false) {
    delete m_Library;
}

std::int32_t ServerModule::call(VokServerEntry entry, StorageRequest* request, void** output) {
    if (m_Status < 0 || entry == nullptr)
        return m_Status;
    return entry(request, output);
}

std::int32_t ServerModule::openStorage(StorageRequest* request, void** output) {
    return call(m_OpenStorage2, request, output);
}

std::int32_t ServerModule::createStorage(StorageRequest* request, void** output) {
    return call(m_CreateStorage2, request, output);
}

std::int32_t ServerModule::getConfiguration(StorageRequest* request, void** output) {
    return call(m_GetConfiguration2, request, output);
}

} // namespace vok
