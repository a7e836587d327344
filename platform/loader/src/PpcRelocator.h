//===- PpcRelocator.h - Applying the PowerPC relocation types -------------===//
//
// Applies one relocation as its entry in the table of relocation types
// (PpcRelocationTypes.h) says: the formula's value, checked against the
// type's range, written into its field in big-endian byte order whatever
// the host's. A branch beyond its range goes through a branch island where
// the type allows one.
//===----------------------------------------------------------------------===//
#ifndef VX_LOADER_PPCRELOCATOR_H
#define VX_LOADER_PPCRELOCATOR_H

#include "PpcRelocationTypes.h"

#include <cstdint>
#include <functional>
#include <string>

namespace vxloader {

/// The size in bytes of a branch island (lis, addi, mtctr, bctr).
constexpr std::uint32_t kIslandSize = 16;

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
