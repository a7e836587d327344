//===- PpcRelocator.cpp - Applying the PowerPC relocation types -----------===//

#include "PpcRelocator.h"

#include <ElfFile.h>

#include <cstdio>

namespace vxloader {
namespace {

using vxelf::readBe32;
using vxelf::writeBe16;
using vxelf::writeBe32;

// Computes a relocation's value from the symbol address S, addend A and place address P, and
// writes it in big-endian order. applyRelocation looks the type up and dispatches on its field:
// words and halves take valueOf's result directly, while branches go to applyBranch, which checks
// alignment and range and may ask the caller's IslandMaker for a nearer destination. A refused
// relocation leaves its place unwritten and puts the reason in *why.
bool fail(std::string* why, const char* what, const char* type, const std::string& section,
          std::uint32_t value) {
    char text[160];
    std::snprintf(text, sizeof text, "%s (%s to 0x%08x) in %s", what, type,
                  static_cast<unsigned>(value), section.c_str());
    *why = text;
    return false;
}

// The displacement from P to target fits a signed field of bits bits that
// counts bytes (the low two bits being zero).
bool fits(std::int64_t displacement, unsigned bits) {
    // For 26 bits the limit is 0x2000000, so -0x2000000 fits and +0x2000000 does not.
    const std::int64_t limit = std::int64_t{1} << (bits - 1);
    return displacement >= -limit && displacement < limit;
}

// Subtracts modulo 2^32 and then reads the result as signed, so a target below P gives a negative
// distance: 0x1000 from 0x1010 is -16.
std::int64_t displacement(std::uint32_t target, std::uint32_t P) {
    return static_cast<std::int64_t>(static_cast<std::int32_t>(target - P));
}

std::uint32_t valueOf(RelocationFormula formula, std::uint32_t P, std::uint32_t S, std::int32_t A) {
    const std::uint32_t sum = S + static_cast<std::uint32_t>(A);
    switch (formula) {
    case RelocationFormula::None:
        return 0;
    case RelocationFormula::Absolute:
        return sum;
    case RelocationFormula::Low16:
        return sum & 0xffff;
    case RelocationFormula::High16:
        return (sum >> 16) & 0xffff;
    case RelocationFormula::HighAdjusted16:
        // Adding 0x8000 makes up for the low half being sign-extended when it is added. For
        // 0x10018000 the high half becomes 0x1002, and 0x10020000 - 0x8000 gives the address back.
        return ((sum + 0x8000) >> 16) & 0xffff;
    case RelocationFormula::Relative:
        return sum - P;
    }
    return 0;
}

std::uint32_t branchMask(RelocationField field) {
    return field == RelocationField::Branch24 ? 0x03fffffcu : 0x0000fffcu;
}

// A branch to S + A: aligned, within the type's range or through an island.
bool applyBranch(const PpcRelocationType& entry, unsigned char* place, std::uint32_t P,
                 std::uint32_t target, const IslandMaker& islands, const std::string& section,
                 std::string* why) {
    if ((target & 3) != 0)
        return fail(why, "branch to an address that is not a multiple of four", entry.name, section,
                    target);
    std::uint32_t to = target;
    if (!fits(displacement(to, P), entry.rangeBits)) {
        // An island is requested only once the direct branch has failed, so branches in reach use
        // no slot.
        to = entry.island && islands ? islands(target) : 0;
        // The island itself may lie too far from P, so its distance is tested as well.
        if (to == 0 || !fits(displacement(to, P), entry.rangeBits)) {
            const std::string what = std::string("branch displacement beyond ") + entry.range +
                                     (entry.island ? " and no branch island in reach" : "");
            return fail(why, what.c_str(), entry.name, section, target);
        }
    }
    // Bits outside the mask, the opcode and the link bit among them, are kept: 0x48000001 with a
    // distance of 0x100 becomes 0x48000101.
    const std::uint32_t mask = branchMask(entry.field);
    writeBe32(place, (readBe32(place) & ~mask) | ((to - P) & mask));
    return true;
}

} // namespace

void writeBranchIsland(unsigned char* island, std::uint32_t target) {
    // addi sign-extends its immediate, so the high half is rounded as for R_PPC_ADDR16_HA; a plain
    // shift would land 64 KiB low whenever bit 0x8000 of target is set.
    const std::uint32_t high = (target + 0x8000) >> 16;
    const std::uint32_t low = target & 0xffff;
    writeBe32(island + 0, 0x3d800000 | high); // lis   r12, target@ha
    writeBe32(island + 4, 0x398c0000 | low);  // addi  r12, r12, target@l
    writeBe32(island + 8, 0x7d8903a6);        // mtctr r12
    writeBe32(island + 12, 0x4e800420);       // bctr
}

bool applyRelocation(std::uint32_t type, unsigned char* place, std::uint32_t P, std::uint32_t S,
                     std::int32_t A, const IslandMaker& islands, const std::string& section,
                     std::string* why) {
    const PpcRelocationType* entry = findPpcRelocationType(type);
    // Tested before anything is written, because without a row neither the field's size nor its
    // formula is known.
    if (entry == nullptr) {
        char text[120];
        std::snprintf(text, sizeof text, "unsupported relocation type %u in %s",
                      static_cast<unsigned>(type), section.c_str());
        *why = text;
        return false;
    }
    switch (entry->field) {
    case RelocationField::None:
        return true;
    case RelocationField::Word32:
        writeBe32(place, valueOf(entry->formula, P, S, A));
        return true;
    case RelocationField::Half16:
        writeBe16(place, static_cast<std::uint16_t>(valueOf(entry->formula, P, S, A)));
        return true;
    case RelocationField::Branch24:
    case RelocationField::Branch14:
        return applyBranch(*entry, place, P, S + static_cast<std::uint32_t>(A), islands, section,
                           why);
    }
    return true;
}

} // namespace vxloader
