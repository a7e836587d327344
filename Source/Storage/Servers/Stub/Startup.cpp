//===- Startup.cpp - Module directory and the start-up tables -------------===//

#include "Globals.h"

#include "StringBase.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

// Start-up fills a global directory path once: a null-ended table of functions runs the guard's
// initializer, then the one that widens a narrow constant into the fixed array.
char16_t g_ModuleDir[256];
std::int32_t LinuxMainVar = 0;

namespace {
const char kModuleDirectory[] = "/c/tarva/system";
constexpr std::uint32_t kModuleDirUnits = sizeof(g_ModuleDir) / sizeof(g_ModuleDir[0]);

void constructGuardUnit() {
    staticInitGuardUnit(1, 0xFFFF);
}
void constructStubUnit() {
    staticInitStubUnit(1, 0xFFFF);
}
void destroyGuardUnit() {
    staticInitGuardUnit(0, 0xFFFF);
}
} // namespace

std::int32_t initModuleDirectory() {
    // A non-zero first unit marks the path as already set, so a repeated call changes nothing.
    if (g_ModuleDir[0] != 0)
        return 0;
    char* text = static_cast<char*>(std::malloc(128));
    if (text == nullptr)
        throw std::bad_alloc();
    // Frees the buffer on every exit, also when building the wide string throws.
    std::unique_ptr<char, decltype(&std::free)> release(text, &std::free);
    std::strcpy(text, kModuleDirectory);
    ka::tov::WideString directory(text);
    // Bounded by the array, terminator included.
    std::uint32_t n =
        directory.length() < kModuleDirUnits ? directory.length() : kModuleDirUnits - 1;
    std::memcpy(g_ModuleDir, directory.c_str(), n * sizeof(char16_t));
    // The copy leaves out the terminator: the 15-character path gives n = 15, so the zero lands at
    // index 15.
    g_ModuleDir[n] = 0;
    return 0;
}

void staticInitStubUnit(int initialize, int priority) {
    // Any other argument pair does nothing.
    if (initialize == 1 && priority == 0xFFFF)
        LinuxMainVar = initModuleDirectory();
}

// The guard first, then the module directory; the guard is destroyed on unload.
extern "C" {
VokStartupEntry _ctors[] = {constructGuardUnit, constructStubUnit, nullptr};
VokStartupEntry _dtors[] = {destroyGuardUnit, nullptr};
}
