//===- PpcRelocationTypes.cpp - What each PowerPC relocation type is ------===//

#include "PpcRelocationTypes.h"

namespace vxloader {
namespace {

using Field = RelocationField;
using Formula = RelocationFormula;

// The one table.
const PpcRelocationType kTypes[] = {
    {kRPpcNone, "R_PPC_NONE", Field::None, Formula::None, 0, nullptr, false},
    {kRPpcAddr32, "R_PPC_ADDR32", Field::Word32, Formula::Absolute, 0, nullptr, false},
    {kRPpcAddr16Lo, "R_PPC_ADDR16_LO", Field::Half16, Formula::Low16, 0, nullptr, false},
    {kRPpcAddr16Hi, "R_PPC_ADDR16_HI", Field::Half16, Formula::High16, 0, nullptr, false},
    {kRPpcAddr16Ha, "R_PPC_ADDR16_HA", Field::Half16, Formula::HighAdjusted16, 0, nullptr, false},
    {kRPpcRel24, "R_PPC_REL24", Field::Branch24, Formula::Relative, 26, "32 MiB", true},
    {kRPpcRel14, "R_PPC_REL14", Field::Branch14, Formula::Relative, 16, "32 KiB", false},
    {kRPpcRel32, "R_PPC_REL32", Field::Word32, Formula::Relative, 0, nullptr, false},
};

} // namespace

// Answers questions about a relocation type number from one constant table, searched from the top
// since the numbers have gaps and cannot serve as an index. The name and size queries both go
// through findPpcRelocationType, so a row added to the table is enough for them to know a new
// type. The returned pointers refer to static data and need no release.
const PpcRelocationType* findPpcRelocationType(std::uint32_t type) {
    for (const PpcRelocationType& entry : kTypes)
        if (entry.type == type)
            return &entry;
    return nullptr;
}

unsigned fieldSize(RelocationField field) {
    switch (field) {
    case Field::None:
        return 0;
    case Field::Half16:
        return 2;
    case Field::Word32:
    case Field::Branch24:
    case Field::Branch14:
        return 4;
    }
    // Reached only by a value outside the enumeration, since each enumerator returns above.
    return 0;
}

const char* relocationName(std::uint32_t type) {
    const PpcRelocationType* entry = findPpcRelocationType(type);
    return entry != nullptr ? entry->name : nullptr;
}

// A result of 0 is ambiguous: type 0 patches nothing, while type 2 has no row. A caller that must
// tell them apart needs findPpcRelocationType.
unsigned relocationFieldSize(std::uint32_t type) {
    const PpcRelocationType* entry = findPpcRelocationType(type);
    return entry != nullptr ? fieldSize(entry->field) : 0;
}

} // namespace vxloader
