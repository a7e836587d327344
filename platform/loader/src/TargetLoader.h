//===- TargetLoader.h - Loading a module in its target form ---------------===//
//
// The target form of a module is a 32-bit big-endian PowerPC relocatable
// object. Loading one, as the target's loader does:
//
//   1. place it (ObjectPlacer): sections in mapped memory, bss zeroed,
//      undefined symbols resolved through the system symbol table, the
//      relocations applied; then the code made executable and read-only;
//   2. enter its global definitions in the system symbol table under its
//      handle, newest first;
//   3. register its .eh_frame with the unwinder, so that an exception raised
//      inside the module reaches its caller;
//   4. run its constructor table _ctors through the start-up shim (nothing
//      for a module without one). A constructor that raises refuses the
//      load with the exception's text; the destructor table runs, as the
//      host form's start-up does, and every step above is undone.
//
// Unloading runs _dtors, then undoes 3, 2 and 1. A module bound to others
// (the addresses its undefined symbols resolved to lie in another
// target-form module or a shared object) holds them: a target-form module it
// is bound to keeps its memory until it is unloaded, and it takes a
// reference on each such shared object, as the dynamic linker does for a
// shared object's dependencies.
//
// The target's file calls that differ from the host's (mkdir with the path
// alone, rename that refuses an existing destination, ioctl FIOSYNC, 32-bit
// lseek and ftruncate, volumes that ignore letter case) are entered in the
// system symbol table under the target's names before the first target-form
// module is bound, served by platform/files, so such a module meets them and
// not the host C library's.
//===----------------------------------------------------------------------===//
#ifndef VX_LOADER_TARGETLOADER_H
#define VX_LOADER_TARGETLOADER_H

#include "ObjectPlacer.h"

#include <cstddef>
#include <string>
#include <vector>

namespace vxloader {

class TargetModule;

/// What a load of an object in memory uses.
struct TargetLoadSetup {
    ModuleMemory* memory = nullptr; ///< where the module is placed; outlives it
    SymbolResolver resolve;         ///< undefined symbols
    /// Make the code executable, register the frames and run the tables.
    /// Off where the code cannot run (tests and the fuzzer on other hosts):
    /// then only placing and entering the symbols happen.
    bool start = true;
};

/// Loads the object data[0, size) as the module with handle moduleHandle:
/// steps 1 to 4 above (1 and 2 only without setup.start). Null with the
/// reason in *why when it cannot be loaded; then nothing of it stays in
/// setup.memory or in the symbol table.
TargetModule* loadTargetObject(const unsigned char* data, std::size_t size, int moduleHandle,
                               const TargetLoadSetup& setup, std::string* why);

/// Where and how the module was placed.
const PlacedObject& placedObjectOf(const TargetModule* module);

/// True when the file at hostPath is a regular file that starts like a
/// target-form module.
bool isTargetObjectFile(const char* hostPath);

/// Loads the target-form module at hostPath, its symbols carrying
/// moduleHandle. Null with the reason in *why when it cannot be loaded; then
/// nothing of it stays mapped or entered.
TargetModule* loadTargetModule(const char* hostPath, int moduleHandle, std::string* why);

/// The undefined symbols of the target-form module at hostPath that neither
/// the module nor the system symbol table defines (weak ones aside), in its
/// symbol table's order, into *names. False with the reason in *why when
/// the file cannot be read or is not a valid target-form module.
bool unresolvedSymbols(const char* hostPath, std::vector<std::string>* names, std::string* why);

/// Unloads the module: runs its destructor table and removes every trace of
/// it. While loaded modules are bound to it (their relocations point into
/// its code or data), its symbols leave the table at once, but its memory,
/// frames and destructors stay until the last of them is unloaded; then
/// returns how many are bound to it, with a line saying so in *note
/// ("PATH stays mapped until the 1 module bound to it is freed").
/// Returns 0 when the module went at once.
int unloadTargetModule(TargetModule* module, std::string* note = nullptr);

} // namespace vxloader

#endif // VX_LOADER_TARGETLOADER_H
