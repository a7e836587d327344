//===- SymbolBinder.h - Binding a relocatable object's symbols ------------===//
//
// Decides which sections of an object are loaded (allocated sections, one
// copy of each COMDAT group) and the target address of every symbol:
//
//   defined in a loaded section   => the section's address + value
//   defined in a discarded copy   => the kept copy's symbol of that name
//   absolute                      => value
//   common                        => its place in the module's common area
//   undefined                     => the resolver's answer (the system symbol
//                                    table: newest loaded module first, then
//                                    the process); a weak one that nothing
//                                    defines is 0; any other that nothing
//                                    defines refuses the load,
//                                    "undefined symbol: NAME"
//
// A module's own references to a symbol it defines bind to its own
// definition, weak or not, as a partial link already leaves them. Its
// hidden and internal definitions serve only itself: they are not exported,
// so not for the symbol table.
//===----------------------------------------------------------------------===//
#ifndef VX_LOADER_SYMBOLBINDER_H
#define VX_LOADER_SYMBOLBINDER_H

#include "ElfReader.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vxloader {

/// Looks an undefined symbol up; true with its address in *address when found.
using SymbolResolver = std::function<bool(const std::string& name, std::uint32_t* address)>;

/// For each section index: true when the section is placed in memory. A
/// section is placed when it is allocated (SHF_ALLOC) and not a member of a
/// COMDAT group whose signature an earlier group of the object already has.
std::vector<bool> selectSections(const ElfObject& object);

/// A global or weak definition the module enters in the symbol table.
struct ModuleSymbol {
    std::string name;
    std::uint32_t address = 0;
    bool text = false;    ///< a function, or defined in an executable section
    bool exported = true; ///< false for a hidden or internal one: the module's own
};

struct BoundSymbols {
    std::vector<std::uint32_t> address;    ///< per symbol index
    std::vector<ModuleSymbol> definitions; ///< its non-local definitions, in symbol order
};

/// Binds every symbol. sectionAddress holds each placed section's target
/// address, commonAddress each common symbol's (by symbol index; others
/// unused). False with the reason in *why for the first undefined symbol
/// that the resolver does not know; with unresolved given, every such
/// symbol's name is added to it, in symbol table order, before that.
bool bindSymbols(const ElfObject& object, const std::vector<bool>& placed,
                 const std::vector<std::uint32_t>& sectionAddress,
                 const std::vector<std::uint32_t>& commonAddress, const SymbolResolver& resolve,
                 BoundSymbols* bound, std::string* why,
                 std::vector<std::string>* unresolved = nullptr);

} // namespace vxloader

#endif // VX_LOADER_SYMBOLBINDER_H
