//===- PpcRelocator.cpp - The PowerPC relocation types the loader applies -===//

#include "PpcRelocator.h"

#include "ElfReader.h"

#include <cstdio>

namespace vxloader {
namespace {

enum class Field { None, Word32, Half16, Branch24, Branch14 };

struct RelocationType {
    std::uint32_t type;
    const char* name;
    Field field;
};

// The one table: the types, their names and their fields.
const RelocationType kTypes[] = {
    {kRPpcNone, "R_PPC_NONE", Field::None},
    {kRPpcAddr32, "R_PPC_ADDR32", Field::Word32},
    {kRPpcAddr16Lo, "R_PPC_ADDR16_LO", Field::Half16},
    {kRPpcAddr16Hi, "R_PPC_ADDR16_HI", Field::Half16},
    {kRPpcAddr16Ha, "R_PPC_ADDR16_HA", Field::Half16},
    {kRPpcRel24, "R_PPC_REL24", Field::Branch24},
    {kRPpcRel14, "R_PPC_REL14", Field::Branch14},
    {kRPpcRel32, "R_PPC_REL32", Field::Word32},
};

const RelocationType* find(std::uint32_t type) {
    for (const RelocationType& entry : kTypes)
        if (entry.type == type)
            return &entry;
    return nullptr;
}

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
    const std::int64_t limit = std::int64_t{1} << (bits - 1);
    return displacement >= -limit && displacement < limit;
}

std::int64_t displacement(std::uint32_t target, std::uint32_t P) {
    return static_cast<std::int64_t>(static_cast<std::int32_t>(target - P));
}

} // namespace

const char* relocationName(std::uint32_t type) {
    const RelocationType* entry = find(type);
    return entry != nullptr ? entry->name : nullptr;
}

unsigned relocationFieldSize(std::uint32_t type) {
    const RelocationType* entry = find(type);
    if (entry == nullptr || entry->field == Field::None)
        return 0;
    return entry->field == Field::Half16 ? 2 : 4;
}

void writeBranchIsland(unsigned char* island, std::uint32_t target) {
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
    const RelocationType* entry = find(type);
    if (entry == nullptr) {
        char text[120];
        std::snprintf(text, sizeof text, "unsupported relocation type %u in %s",
                      static_cast<unsigned>(type), section.c_str());
        *why = text;
        return false;
    }
    const std::uint32_t value = S + static_cast<std::uint32_t>(A);
    switch (type) {
    case kRPpcNone:
        return true;
    case kRPpcAddr32:
        writeBe32(place, value);
        return true;
    case kRPpcAddr16Lo:
        writeBe16(place, static_cast<std::uint16_t>(value));
        return true;
    case kRPpcAddr16Hi:
        writeBe16(place, static_cast<std::uint16_t>(value >> 16));
        return true;
    case kRPpcAddr16Ha:
        writeBe16(place, static_cast<std::uint16_t>((value + 0x8000) >> 16));
        return true;
    case kRPpcRel32:
        writeBe32(place, value - P);
        return true;
    default:
        break;
    }
    if ((value & 3) != 0)
        return fail(why, "branch to an address that is not a multiple of four", entry->name,
                    section, value);
    const std::uint32_t word = readBe32(place);
    if (type == kRPpcRel14) {
        if (!fits(displacement(value, P), 16))
            return fail(why, "branch displacement beyond 32 KiB", entry->name, section, value);
        writeBe32(place, (word & ~0x0000fffcu) | ((value - P) & 0x0000fffcu));
        return true;
    }
    std::uint32_t target = value;
    if (!fits(displacement(target, P), 26)) {
        target = islands ? islands(value) : 0;
        if (target == 0 || !fits(displacement(target, P), 26))
            return fail(why, "branch displacement beyond 32 MiB and no branch island in reach",
                        entry->name, section, value);
    }
    writeBe32(place, (word & ~0x03fffffcu) | ((target - P) & 0x03fffffcu));
    return true;
}

} // namespace vxloader
