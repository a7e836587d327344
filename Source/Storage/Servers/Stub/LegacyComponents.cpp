//===- LegacyComponents.cpp - The fixed in- and out-of-process components -===//
//
// The older way to the storage service: two component modules in the module
// directory whose entries are looked up once and kept in globals. The first
// call loads and resolves; every later call returns at once, also after a
// failure (which is reported only by the call that found it). A first call
// that raises (out of memory) stores nothing: everything that can raise is
// made before the component is loaded, so the next call tries again.
//===----------------------------------------------------------------------===//

#include "Globals.h"

#include "StringBase.h"
#include "osdep/SharedLibrary.h"
#include "osdep/path.h"
#include "vok.h"

#include <cstdio>

using ka::tov::AnsiString;
using ka::tov::WideString;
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
/// component's path and its text for the trace, and the entry names.
template <std::size_t Entries>
struct Prepared {
    WideString path;
    AnsiString narrowPath;
    AnsiString names[Entries];
};

/// Loads the prepared path into a SharedLibrary and stores it in slot (also
/// when it did not load, so that the failure is final); tells whether it
/// loaded. When it did not, traces format (one "%s" for the path) at
/// traceLine. Nothing raises once the library holds a module.
template <std::size_t Entries>
bool loadComponent(SharedLibrary*& slot, const Prepared<Entries>& prepared, const char* format,
                   std::int32_t traceLine) {
    SharedLibrary* library =
        new SharedLibrary(prepared.path, /*unloadOnDestroy=*/true, /*option=*/true);
    slot = library;
    if (library->isLoaded())
        return true;
    char message[kMessageBytes];
    std::snprintf(message, sizeof message, format, prepared.narrowPath.c_str());
    trace(kTraceLevel, 0, kTraceFile, traceLine, message);
    return false;
}

template <std::size_t Entries>
void prepare(Prepared<Entries>& prepared, const char16_t* file) {
    prepared.path = Path::join(WideString(g_ModuleDir), WideString(file));
    prepared.narrowPath = AnsiString(prepared.path);
}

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
    constexpr std::size_t kEntries = sizeof kInProcessEntries / sizeof kInProcessEntries[0];
    Prepared<kEntries> prepared;
    prepare(prepared, u"vokin.dll");
    for (std::size_t i = 0; i < kEntries; ++i)
        prepared.names[i] = AnsiString(kInProcessEntries[i].symbol);
    if (!loadComponent(g_InProcessComponent, prepared,
                       "failed to load in-process implementation \"%s\"", 208))
        return VOK_E_FAIL;
    for (std::size_t i = 0; i < kEntries; ++i) {
        const InProcessEntry& entry = kInProcessEntries[i];
        void* value = g_InProcessComponent->getFunctionPointer(prepared.names[i], /*quiet=*/true);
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

std::int32_t loadOutOfProcessComponent(std::int32_t selector) {
    SharedLibrary::LoadLock lock;
    if (!lock.held())
        return VOK_E_FAIL;
    if (g_OutOfProcessComponent != nullptr)
        return 0;
    const char16_t* file = selector != 0 ? u"vokout.dll" : u"vokout2.dll";
    Prepared<1> prepared;
    prepare(prepared, file);
    prepared.names[0] = AnsiString("vokoutGetConfiguration");
    if (!loadComponent(g_OutOfProcessComponent, prepared,
                       "failed to load out-of-process implementation \"%s\"", 109))
        return VOK_E_FAIL;
    g_OutOfProcessGetter =
        g_OutOfProcessComponent->getFunctionPointer(prepared.names[0], /*quiet=*/true);
    if (g_OutOfProcessGetter == nullptr) {
        trace(kTraceLevel, 0, kTraceFile, 99,
              "failed to find out-of-process entry \"vokoutGetConfiguration\"");
        return VOK_E_FAIL;
    }
    return 0;
}
