//===- PpcRelocationTypes.h - What each PowerPC relocation type is --------===//
//
// The one table of the 32-bit PowerPC ELF relocation types that a
// target-form module uses: for each, the field it patches, the formula of
// the value written there and the range that value must fit. The reader
// checks a relocation against it, the relocator applies one from it. S is
// the symbol's address, A the addend, P the place's address (all target
// addresses, 32 bits):
//
//   R_PPC_NONE       (0)  none                   nothing (what a partial link
//                                                leaves of a discarded relocation)
//   R_PPC_ADDR32     (1)  word32                 S + A
//   R_PPC_ADDR16_LO  (4)  half16                 (S + A) & 0xffff
//   R_PPC_ADDR16_HI  (5)  half16                 ((S + A) >> 16) & 0xffff
//   R_PPC_ADDR16_HA  (6)  half16                 ((S + A + 0x8000) >> 16) & 0xffff
//   R_PPC_REL24     (10)  bits 0x03fffffc        (S + A - P) >> 2, within +-32 MiB,
//                                                else through a branch island
//   R_PPC_REL14     (11)  bits 0x0000fffc        (S + A - P) >> 2, within +-32 KiB
//   R_PPC_REL32     (26)  word32                 S + A - P
//===----------------------------------------------------------------------===//
#ifndef VX_LOADER_PPCRELOCATIONTYPES_H
#define VX_LOADER_PPCRELOCATIONTYPES_H

#include <cstdint>

namespace vxloader {

enum : std::uint32_t {
    kRPpcNone = 0,
    kRPpcAddr32 = 1,
    kRPpcAddr16Lo = 4,
    kRPpcAddr16Hi = 5,
    kRPpcAddr16Ha = 6,
    kRPpcRel24 = 10,
    kRPpcRel14 = 11,
    kRPpcRel32 = 26,
};

/// What a relocation patches at its offset.
enum class RelocationField {
    None,     ///< nothing
    Word32,   ///< the 4 bytes
    Half16,   ///< the 2 bytes
    Branch24, ///< bits 0x03fffffc of the instruction word
    Branch14, ///< bits 0x0000fffc of the instruction word
};

/// The value written into the field.
enum class RelocationFormula {
    None,
    Absolute,       ///< S + A
    Low16,          ///< (S + A) & 0xffff
    High16,         ///< ((S + A) >> 16) & 0xffff
    HighAdjusted16, ///< ((S + A + 0x8000) >> 16) & 0xffff
    Relative,       ///< S + A - P
};

struct PpcRelocationType {
    std::uint32_t type;
    const char* name;
    RelocationField field;
    RelocationFormula formula;
    /// For a branch: the width in bits of the signed byte displacement it
    /// holds, and that range as messages name it ("32 MiB"); 0 and null
    /// for the other types.
    unsigned rangeBits;
    const char* range;
    /// A branch beyond its range may go through a branch island instead.
    bool island;
};

/// The table's entry for type, or null for a type the loader does not apply.
const PpcRelocationType* findPpcRelocationType(std::uint32_t type);

/// The bytes a field occupies at the relocation's offset: 4, 2 (the half16
/// types patch the two bytes at the offset) or 0.
unsigned fieldSize(RelocationField field);

/// The name of a relocation type the loader applies ("R_PPC_REL24"), or
/// null for any other type.
const char* relocationName(std::uint32_t type);

/// The bytes a relocation of type patches at its offset: 4 or 2, 0 for
/// R_PPC_NONE and for a type the loader does not apply.
unsigned relocationFieldSize(std::uint32_t type);

} // namespace vxloader

#endif // VX_LOADER_PPCRELOCATIONTYPES_H
