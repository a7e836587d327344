//===- PpcRelocator.h - The PowerPC relocation types the loader applies ---===//
//
// One table of the 32-bit PowerPC ELF relocation types that a target-form
// module uses, each with its field and range. S is the symbol's address, A
// the addend, P the place's address (all target addresses, 32 bits):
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
//
// Fields are written in big-endian byte order whatever the host's.
//===----------------------------------------------------------------------===//
#ifndef VX_LOADER_PPCRELOCATOR_H
#define VX_LOADER_PPCRELOCATOR_H

#include <cstdint>
#include <functional>
#include <string>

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

/// The size in bytes of a branch island (lis, addi, mtctr, bctr).
constexpr std::uint32_t kIslandSize = 16;

/// The name of a relocation type the loader applies ("R_PPC_REL24"), or
/// null for any other type.
const char* relocationName(std::uint32_t type);

/// The bytes a relocation of type patches at its offset: 4 or 2 (the half16
/// types patch the two bytes at the offset), 0 for R_PPC_NONE and for a type
/// the loader does not apply.
unsigned relocationFieldSize(std::uint32_t type);

/// Writes a branch island at island that jumps to target (through r12 and
/// the count register, which the calling convention lets a call clobber).
void writeBranchIsland(unsigned char* island, std::uint32_t target);

/// Gives the address of a branch island that jumps to target, or 0 when no
/// island can be made.
using IslandMaker = std::function<std::uint32_t(std::uint32_t target)>;

/// Applies one relocation to the field at place, whose target address is P.
/// For R_PPC_REL24 out of range, asks islands for an island to S + A and
/// branches there. Returns false with the reason in *why (naming section)
/// when the type is not in the table, a branch target is not a multiple of
/// four, or a displacement does not fit.
bool applyRelocation(std::uint32_t type, unsigned char* place, std::uint32_t P, std::uint32_t S,
                     std::int32_t A, const IslandMaker& islands, const std::string& section,
                     std::string* why);

} // namespace vxloader

#endif // VX_LOADER_PPCRELOCATOR_H
