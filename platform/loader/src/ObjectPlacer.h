//===- ObjectPlacer.h - Placing a relocatable object in memory ------------===//
//
// Reads an object, lays out its loaded sections in one block (code and its
// branch islands first, from the block's start, then the data, the
// .eh_frame followed by the zero word that ends a frame list, then the
// common symbols), binds its symbols and applies its relocations, and then
// checks what the loader will run and register: _ctors and _dtors in a
// placed section, each ending there with its null entry, and the relocated
// frame list (FrameList.h). Nothing
// is entered anywhere: the result is memory and a list of the module's
// definitions. The memory comes from a ModuleMemory, so the same steps run
// on mapped pages in the loader and on a plain buffer with made-up target
// addresses in tests and the fuzzer.
//===----------------------------------------------------------------------===//
#ifndef VX_LOADER_OBJECTPLACER_H
#define VX_LOADER_OBJECTPLACER_H

#include "ElfReader.h"
#include "SymbolBinder.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vxloader {

/// The alignment of a module's block, and of its data part.
constexpr std::uint32_t kPageSize = 4096;
/// The largest block the loader places.
constexpr std::uint64_t kMaxModuleSize = 64u << 20;

/// Where a placed module's bytes live.
class ModuleMemory {
public:
    virtual ~ModuleMemory() = default;
    /// Gives size bytes, zero-filled and page-aligned, of which the first
    /// codeSize will hold code: their host address in *host and their
    /// target address in *address. False when there is no memory.
    virtual bool allocate(std::uint32_t size, std::uint32_t codeSize, unsigned char** host,
                          std::uint32_t* address) = 0;
    /// Gives back a block that allocate gave.
    virtual void release(unsigned char* host, std::uint32_t size) = 0;
};

struct PlacedObject {
    unsigned char* host = nullptr;
    std::uint32_t address = 0;  ///< the block's target address
    std::uint32_t size = 0;     ///< the block's size
    std::uint32_t codeSize = 0; ///< code and islands, from the block's start (page-rounded)
    std::vector<std::uint32_t> sectionAddress; ///< per section; 0 for one not placed
    std::vector<ModuleSymbol> definitions;     ///< what the module defines
    std::uint32_t ctors = 0;   ///< the address of _ctors, 0 when the module has none
    std::uint32_t dtors = 0;   ///< the address of _dtors, 0 when the module has none
    std::uint32_t ehFrame = 0; ///< the address of the frame list, 0 when none
};

/// Places the object data[0, size). On success the caller owns placed->host
/// (memory.release it). On failure returns false with the reason in *why,
/// having given back whatever memory it took.
bool placeObject(const unsigned char* data, std::size_t size, ModuleMemory& memory,
                 const SymbolResolver& resolve, PlacedObject* placed, std::string* why);

} // namespace vxloader

#endif // VX_LOADER_OBJECTPLACER_H
