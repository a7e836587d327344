//===- ElfReader.h - A validated view of a PowerPC relocatable object -----===//
//
// Reads a 32-bit big-endian PowerPC ELF relocatable object (ET_REL, EM_PPC)
// from a byte buffer: the relocatable-object view above the generic ELF
// reader (ElfFile.h), which checks the headers and sections. On top of it
// every symbol, relocation and group is checked against the object before
// it is used, so a caller that gets an ElfObject may walk it without
// further bounds checks. Fields are read byte by byte in the file's byte
// order, so the reader works on a host of either byte order.
//===----------------------------------------------------------------------===//
#ifndef VX_LOADER_ELFREADER_H
#define VX_LOADER_ELFREADER_H

#include <ElfFile.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vxloader {

// The ELF constants and the byte-order readers are the generic reader's.
using namespace vxelf;

/// The largest section or common alignment the loader accepts: a page, the
/// alignment of the memory a module is placed in.
constexpr std::uint32_t kMaxAlignment = 4096;

struct ElfSection {
    std::string name;
    std::uint32_t type = 0;
    std::uint32_t flags = 0;
    std::uint32_t offset = 0; ///< in the file; checked only for sections with file content
    std::uint32_t size = 0;
    std::uint32_t link = 0;
    std::uint32_t info = 0;
    std::uint32_t align = 1; ///< a power of two, at least 1
};

struct ElfSymbol {
    std::string name;
    std::uint32_t value = 0; ///< offset in its section; the alignment for a common symbol
    std::uint32_t size = 0;
    std::uint8_t bind = kStbLocal;
    std::uint8_t type = kSttNotype;
    std::uint16_t shndx = kShnUndef; ///< kShnUndef, kShnAbs, kShnCommon or a section index
    std::uint8_t visibility = kStvDefault;
};

struct ElfRela {
    std::uint32_t offset = 0; ///< in the target section; the field lies inside it
    std::uint32_t type = 0;   ///< a type of the table of relocation types
    std::uint32_t symbol = 0; ///< an index into ElfObject::symbols
    std::int32_t addend = 0;
};

/// The relocations of one SHT_RELA section.
struct ElfRelocations {
    std::uint32_t section = 0; ///< the RELA section's own index
    std::uint32_t target = 0;  ///< the section they patch
    std::vector<ElfRela> entries;
};

/// A section group (SHT_GROUP).
struct ElfGroup {
    std::uint32_t section = 0;   ///< the group section's index
    std::uint32_t signature = 0; ///< index of the symbol that names the group
    bool comdat = false;
    std::vector<std::uint32_t> members; ///< section indices
};

struct ElfObject {
    std::vector<ElfSection> sections; ///< index 0 is the null section
    std::vector<ElfSymbol> symbols;   ///< index 0 is the null symbol; empty without a symbol table
    std::vector<ElfRelocations> relocations;
    std::vector<ElfGroup> groups;
};

/// True when the buffer starts like a 32-bit big-endian PowerPC relocatable
/// object: the ELF magic, ELFCLASS32, ELFDATA2MSB, ET_REL and EM_PPC. Only
/// the first 20 bytes are looked at; a shorter buffer is not one.
bool looksLikeTargetObject(const unsigned char* data, std::size_t size);

/// Reads the object in data[0, size). On success fills *object and returns
/// true; otherwise returns false with the reason in *why, for example
///
///   a file shorter than its ELF header   => "truncated ELF header"
///   a 64-bit object                      => "not a 32-bit ELF object"
///   a little-endian object               => "not a big-endian ELF object"
///   an x86-64 object                     => "not a PowerPC object (machine 62)"
///   a section reaching past the file     => "section .text lies beyond the end of the file"
///   a relocation naming symbol 99 of 12  => "relocation 3 of .rela.text names symbol 99 of 12"
///   a relocation type not handled        => "unsupported relocation type 23 in .rela.text"
///   a symbol past its section's end      => "symbol f (value 0x10, size 8) lies outside its
///                                            section .text of 16 bytes"
///   a relocation section naming itself   => "relocation section .rela.text patches itself"
///   a relocation section naming .symtab  => "relocation section .rela.text patches .symtab,
///                                            which is not loaded"
///   more than 0xff00 sections            => "extended section numbering (70000 sections) is
///                                            not supported"
///
/// Relocations may patch a loaded (allocated) section or debugging data
/// (not allocated, SHT_PROGBITS, named .debug..., .zdebug..., .stab... or
/// .gnu.debuglto_...), which the placer leaves unapplied.
bool readElfObject(const unsigned char* data, std::size_t size, ElfObject* object,
                   std::string* why);

} // namespace vxloader

#endif // VX_LOADER_ELFREADER_H
