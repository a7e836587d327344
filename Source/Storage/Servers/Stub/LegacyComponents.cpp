//===- LegacyComponents.cpp - The fixed in- and out-of-process components -===//
//
// The older way to the storage service: two component modules in the module
// directory whose entries are looked up once and kept in globals. The first
// call loads and resolves; every later call returns at once, also after a
// failure (which is reported only by the call that found it). An entry is
// the component's own definition, found as the server entries are: a name
// the component lacks is missing, whatever another module or the program
// defines under it. A first call that raises (out of memory) stores nothing:
// everything that can raise is made before the component is loaded, so the
// next call tries again.
//===----------------------------------------------------------------------===//

#include "Globals.h"

#include "StringBase.h"
#include "osdep/SharedLibrary.h"
#include "osdep/path.h"
#include "vok.h"

#include <cstdio>

using ka::tov::AnsiString;
using ka::tov::WideString;
using ka::tov::osdep::OwnSymbol;
using ka::tov::osdep::Path;
using ka::tov::osdep::SharedLibrary;

ka::tov::osdep::SharedLibrary* g_InProcessComponent = nullptr;
void* g_GetConfig = nullptr;
void* g_CreateStorage = nullptr;
void* g_OpenStorage = nullptr;
LegacyCreateConfiguration g_CreateConfig = nullptr;
void* g_GetConfig2 = nullptr;
void* g_OpenStorage2 = nullptr;
void* g_CreateStorage2 = nullptr;
ka::tov::osdep::SharedLibrary* g_OutOfProcessComponent = nullptr;
void* g_OutOfProcessGetter = nullptr;

namespace {

const char kTraceFile[] = "Source/Storage/Servers/Stub/vok";
constexpr std::uint32_t kTraceLevel = 1;
constexpr std::size_t kMessageBytes = 256;

struct InProcessEntry {
    void** global;
    const char* symbol;
    std::int32_t traceLine;
    const char* missingMessage;
};

// Resolved in this order; the first missing one stops the resolution.
const InProcessEntry kInProcessEntries[] = {
    {&g_GetConfig, "vokinGetConfiguration", 149,
     "failed to find in-process entry \"vokinGetConfiguration\""},
    {&g_CreateStorage, "vokinCreateStorage", 156,
     "failed to find in-process entry \"vokinCreateStorage\""},
    {&g_OpenStorage, "vokinOpenStorage", 164,
     "failed to find in-process entry \"vokinOpenStorage\""},
    {nullptr, "vokinCreateConfiguration", 172,
     "failed to find in-process entry \"vokinCreateConfiguration\""},
    {&g_GetConfig2, "vokinGetConfiguration2", 181,
     "failed to find in-process entry \"vokinGetConfiguration2\""},
    {&g_OpenStorage2, "vokinOpenStorage2", 189,
     "failed to find in-process entry \"vokinOpenStorage2\""},
    {&g_CreateStorage2, "vokinCreateStorage2", 197,
     "failed to find in-process entry \"vokinCreateStorage2\""},
};

/// What a first load needs, made before anything is loaded or stored: the
/// component's path and its text for the trace.
struct Prepared {
    explicit Prepared(const char16_t* file)
        : path(Path::join(WideString(g_ModuleDir), WideString(file))), narrowPath(path) {}
    WideString path;
    AnsiString narrowPath;
};

/// Loads the prepared path into a SharedLibrary, resolving the entries as
/// the component's own, and stores it in slot (also when it did not load, so
/// that the failure is final); tells whether it loaded. When it did not,
/// traces format (one "%s" for the path) at traceLine. Nothing raises once
/// the library holds a module.
bool loadComponent(SharedLibrary*& slot, const Prepared& prepared, OwnSymbol* entries,
                   std::size_t count, const char* format, std::int32_t traceLine) {
    SharedLibrary* library = new SharedLibrary(prepared.path, /*unloadOnDestroy=*/true,
                                               /*option=*/true, entries, count);
    slot = library;
    if (library->isLoaded())
        return true;
    char message[kMessageBytes];
    std::snprintf(message, sizeof message, format, prepared.narrowPath.c_str());
    trace(kTraceLevel, 0, kTraceFile, traceLine, message);
    return false;
}

constexpr std::size_t kInProcessEntryCount = sizeof kInProcessEntries / sizeof kInProcessEntries[0];

} // namespace

// The first loads are serialized by the load lock that every load shares:
// two tasks calling for the first time at once must not both load a
// component or race on its globals. Not m_Guard, which an open or create
// request may hold for as long as its server runs. A task the kernel gives
// no lock fails its call.

std::int32_t loadInProcessComponent() {
    SharedLibrary::LoadLock lock;
    if (!lock.held())
        return VOK_E_FAIL;
    if (g_InProcessComponent != nullptr)
        return 0;
    const Prepared prepared(u"vokin.dll");
    OwnSymbol entries[kInProcessEntryCount];
    for (std::size_t i = 0; i < kInProcessEntryCount; ++i)
        entries[i] = OwnSymbol{kInProcessEntries[i].symbol, nullptr, nullptr, false};
    if (!loadComponent(g_InProcessComponent, prepared, entries, kInProcessEntryCount,
                       "failed to load in-process implementation \"%s\"", 208))
        return VOK_E_FAIL;
    for (std::size_t i = 0; i < kInProcessEntryCount; ++i) {
        const InProcessEntry& entry = kInProcessEntries[i];
        void* value = entries[i].value;
        if (value == nullptr) {
            trace(kTraceLevel, 0, kTraceFile, entry.traceLine, entry.missingMessage);
            return VOK_E_FAIL;
        }
        if (entry.global != nullptr)
            *entry.global = value;
        else
            g_CreateConfig = reinterpret_cast<LegacyCreateConfiguration>(value);
    }
    return 0;
}

bool inProcessComponentComplete() {
    for (const InProcessEntry& entry : kInProcessEntries)
        if (entry.global != nullptr ? *entry.global == nullptr : g_CreateConfig == nullptr)
            return false;
    return true;
}

std::int32_t loadOutOfProcessComponent(std::int32_t selector) {
    SharedLibrary::LoadLock lock;
    if (!lock.held())
        return VOK_E_FAIL;
    if (g_OutOfProcessComponent != nullptr)
        return 0;
    const Prepared prepared(selector != 0 ? u"vokout.dll" : u"vokout2.dll");
    OwnSymbol getter = {"vokoutGetConfiguration", nullptr, nullptr, false};
    if (!loadComponent(g_OutOfProcessComponent, prepared, &getter, 1,
                       "failed to load out-of-process implementation \"%s\"", 109))
        return VOK_E_FAIL;
    g_OutOfProcessGetter = getter.value;
    if (g_OutOfProcessGetter == nullptr) {
        trace(kTraceLevel, 0, kTraceFile, 99,
              "failed to find out-of-process entry \"vokoutGetConfiguration\"");
        return VOK_E_FAIL;
    }
    return 0;
}
