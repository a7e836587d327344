//===- Globals.h - Module-wide state of the storage stub ----------*- C++ -*-===//
//
// The module's globals live as long as the module: the guard and the module
// directory are made by the start-up tables, the runtime on first use, the
// legacy component state on the first vokCreateConfiguration.
//===----------------------------------------------------------------------===//
#ifndef VOK_GLOBALS_H
#define VOK_GLOBALS_H

#include "Mutex.h"
#include "osdep/SharedLibrary.h"

#include <atomic>
#include <cstdint>

namespace vok {
class Runtime;
}

/// Serializes runtime creation, vokInitialize, vokFinalize and every open and
/// create request. Constructed and destroyed by its unit's start-up function.
extern ka::tov::Mutex& m_Guard;

/// The runtime; null until the first routed call or vokInitialize. Created
/// under m_Guard; read without it by configuration requests once it exists.
extern std::atomic<vok::Runtime*> g_Runtime;

/// The module directory of the legacy components, "/c/tarva/system".
extern char16_t g_ModuleDir[256];
/// Result of the module-directory initialization at start-up (always 0).
extern std::int32_t LinuxMainVar;

/// Fills g_ModuleDir when it is empty; returns 0.
std::int32_t initModuleDirectory();

/// Per-unit static construction and destruction, as the target's loader
/// calls them: initialize 1 constructs, 0 destroys; only priority 65535 acts.
void staticInitGuardUnit(int initialize, int priority);
void staticInitStubUnit(int initialize, int priority);

/// The start-up tables, each ended by a null entry.
extern "C" {
typedef void (*VokStartupEntry)(void);
extern VokStartupEntry _ctors[];
extern VokStartupEntry _dtors[];
}

// --- Legacy component state --------------------------------------------------
using LegacyCreateConfiguration = std::int32_t (*)(std::int32_t);

extern ka::tov::osdep::SharedLibrary* g_InProcessComponent;
extern void* g_GetConfig;
extern void* g_CreateStorage;
extern void* g_OpenStorage;
extern LegacyCreateConfiguration g_CreateConfig;
extern void* g_GetConfig2;
extern void* g_OpenStorage2;
extern void* g_CreateStorage2;
extern ka::tov::osdep::SharedLibrary* g_OutOfProcessComponent;
extern void* g_OutOfProcessGetter;

/// Loads /c/tarva/system/vokin.dll on the first call and resolves its seven
/// entries as its own definitions; 0, or VOK_E_FAIL from the call that found
/// the failure (later calls answer 0 and load nothing).
std::int32_t loadInProcessComponent();
/// True when the in-process component loaded and defines all seven entries.
/// A component that did not, or lacks one, stays refused for good: not only
/// the call that found the fault answers VOK_E_FAIL.
bool inProcessComponentComplete();
/// Loads vokout.dll (selector non-zero) or vokout2.dll (zero) once.
std::int32_t loadOutOfProcessComponent(std::int32_t selector);

// --- Trace -------------------------------------------------------------------
/// Prints "file(line) : trace 0 <thread>: message" when the trace flags of
/// the running system enable the level (bits 0-1) and, at level 3, one of
/// its categories (bits 4-11).
void trace(std::uint32_t level, std::int32_t reserved, const char* file, std::int32_t line,
           const char* message);

// --- Routines kept beside the entry points, not exported ---------------------
bool isRuntimeAbsent();
void* allocateThroughRuntime(std::uint32_t bytes);
void deallocateThroughRuntime(void* block);

#endif // VOK_GLOBALS_H
