//===- ElfReader.cpp - A validated view of a PowerPC relocatable object ---===//

#include "ElfReader.h"

#include "PpcRelocationTypes.h"

#include <cstring>

namespace vxloader {
namespace {

// One entry is three 4-byte words, read in readRelocations at +0 (offset), +4 (symbol and type)
// and +8 (addend).
constexpr std::size_t kRelaSize = 12;
constexpr std::uint16_t kEmPpc = 20;

// Subtracting 1 flips the lowest set bit and those below it, so the AND is zero only for a single
// set bit: 16 & 15 is 0, 12 & 11 is 8. Zero needs its own test because 0 & 0xffffffff is also 0.
bool isPowerOfTwo(std::uint32_t value) {
    return value != 0 && (value & (value - 1)) == 0;
}

// A section the loader places (unless it is a discarded copy of a COMDAT
// group): allocated, and not a group's list of members.
bool isLoadedKind(const ElfSection& section) {
    return (section.flags & kShfAlloc) != 0 && section.type != kShtGroup;
}

bool startsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// Debugging data: not loaded on purpose, its relocations checked but not
// applied.
bool isDebuggingData(const ElfSection& section) {
    return (section.flags & kShfAlloc) == 0 && section.type == kShtProgbits &&
           (startsWith(section.name, ".debug") || startsWith(section.name, ".zdebug") ||
            startsWith(section.name, ".stab") || startsWith(section.name, ".gnu.debuglto_"));
}

// The pointer borrows the section's own string. It stays valid while object->sections is not
// resized, which holds once readSections has returned.
const char* nameOf(const ElfObject& object, std::uint32_t index) {
    return object.sections[index].name.c_str();
}

// Copies the symbol table into object->symbols, keeping the file's indices so relocations and
// groups can use theirs directly. Needs object->sections filled, since each symbol is checked
// against the section it lies in.
bool readSymbols(const ElfFile& file, ElfObject* object, std::uint32_t index, std::string* why) {
    std::vector<ElfSymbolEntry> entries;
    if (!file.readSymbols(index, &entries, why))
        return false;
    if (entries.empty())
        return refuse(why, "symbol table %s is empty", nameOf(*object, index));
    object->symbols.resize(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const ElfSymbolEntry& entry = entries[i];
        ElfSymbol& symbol = object->symbols[i];
        symbol.name = entry.name;
        // An ELF32 file's values and sizes are 32-bit fields.
        symbol.value = static_cast<std::uint32_t>(entry.value);
        symbol.size = static_cast<std::uint32_t>(entry.size);
        symbol.bind = entry.bind;
        symbol.type = entry.type;
        symbol.visibility = entry.visibility;
        symbol.shndx = entry.shndx;
        const std::uint16_t shndx = symbol.shndx;
        // The special indices are sorted out before the range test: kShnCommon and kShnAbs are
        // large reserved numbers that no section table here reaches, so they would otherwise be
        // refused as bad section indices.
        if (shndx == kShnCommon) {
            if (!isPowerOfTwo(symbol.value) || symbol.value > kMaxAlignment)
                return refuse(why, "common symbol %s asks for alignment %u", symbol.name.c_str(),
                              static_cast<unsigned>(symbol.value));
        } else if (shndx != kShnUndef && shndx != kShnAbs && shndx >= object->sections.size()) {
            return refuse(why, "symbol %s lies in section %u of %zu", symbol.name.c_str(),
                          static_cast<unsigned>(shndx), object->sections.size());
        } else if (shndx != kShnUndef && shndx != kShnAbs) {
            // Value and size inside the section: a symbol of size 0 may stand
            // at its very end (an end marker).
            const ElfSection& section = object->sections[shndx];
            // The sum is taken in 64 bits. In 32 bits a value of 0xfffffff0 with size 0x20 would
            // wrap to 0x10 and pass for a small offset.
            if (std::uint64_t{symbol.value} + symbol.size > section.size)
                return refuse(
                    why, "symbol %s (value 0x%x, size %u) lies outside its section %s of %u bytes",
                    symbol.name.c_str(), static_cast<unsigned>(symbol.value),
                    static_cast<unsigned>(symbol.size), section.name.c_str(),
                    static_cast<unsigned>(section.size));
        }
        if (symbol.bind != kStbLocal && symbol.bind != kStbGlobal && symbol.bind != kStbWeak &&
            symbol.bind != kStbGnuUnique)
            return refuse(why, "symbol %s has binding %u", symbol.name.c_str(),
                          static_cast<unsigned>(symbol.bind));
    }
    return true;
}

// Checks one RELA section and appends its entries to object->relocations. symtab is the index of
// the object's symbol table, 0 when it has none; the symbols must have been read already, as each
// entry's symbol index is compared with their count.
bool readRelocations(const ElfFile& file, ElfObject* object, std::uint32_t index,
                     std::uint32_t symtab, std::string* why) {
    const ElfSection& table = object->sections[index];
    const char* name = nameOf(*object, index);
    if (table.size % kRelaSize != 0)
        return refuse(why, "relocation section %s has a size that is not a multiple of %zu", name,
                      kRelaSize);
    if (symtab == 0 || table.link != symtab)
        return refuse(why, "relocation section %s links no symbol table", name);
    // sh_info names the section to patch. Index 0 is the null section, so it can never be a
    // target.
    if (table.info == 0 || table.info >= object->sections.size())
        return refuse(why, "relocation section %s patches section %u of %zu", name,
                      static_cast<unsigned>(table.info), object->sections.size());
    const ElfSection& target = object->sections[table.info];
    if (table.info == index)
        return refuse(why, "relocation section %s patches itself", name);
    // Tested apart from the next check because a relocation section that carries the allocated
    // flag would count as loaded there.
    if (target.type == kShtRela || target.type == kShtRel)
        return refuse(why, "relocation section %s patches the relocation section %s", name,
                      target.name.c_str());
    if (!isLoadedKind(target) && !isDebuggingData(target))
        return refuse(why, "relocation section %s patches %s, which is not loaded", name,
                      target.name.c_str());
    ElfRelocations relocations;
    relocations.section = index;
    relocations.target = table.info;
    const std::uint32_t count = table.size / kRelaSize;
    relocations.entries.resize(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        // Computed in 64 bits so that offset plus index times 12 cannot wrap for a table near the
        // top of the 32-bit range.
        const std::uint64_t at = table.offset + std::uint64_t{i} * kRelaSize;
        ElfRela& rela = relocations.entries[i];
        rela.offset = file.read32(at);
        const std::uint32_t info = file.read32(at + 4);
        // The info word holds the symbol index in its upper 24 bits and the type in its low 8:
        // 0x00000c0a is symbol 12, type 10.
        rela.symbol = info >> 8;
        rela.type = info & 0xff;
        rela.addend = static_cast<std::int32_t>(file.read32(at + 8));
        // Index 0, the null symbol, passes: a relocation may use no symbol at all.
        if (rela.symbol >= object->symbols.size())
            return refuse(why, "relocation %u of %s names symbol %u of %zu", i, name,
                          static_cast<unsigned>(rela.symbol), object->symbols.size());
        const PpcRelocationType* type = findPpcRelocationType(rela.type);
        if (type == nullptr)
            return refuse(why, "unsupported relocation type %u in %s",
                          static_cast<unsigned>(rela.type), name);
        const unsigned field = fieldSize(type->field);
        // The whole field must fit, not just its first byte: a 4-byte field at offset 14 of a
        // 16-byte section ends at 18 and is refused.
        if (std::uint64_t{rela.offset} + field > target.size)
            return refuse(why, "relocation %u of %s at 0x%x lies outside %s", i, name,
                          static_cast<unsigned>(rela.offset), target.name.c_str());
    }
    object->relocations.push_back(std::move(relocations));
    return true;
}

// A group section is an array of 4-byte words, a flag word followed by member section indices, so
// 12 bytes mean flags and two members. Its sh_info is the index of the signature symbol, which is
// why the symbols must be read first.
bool readGroup(const ElfFile& file, ElfObject* object, std::uint32_t index, std::uint32_t symtab,
               std::string* why) {
    const ElfSection& section = object->sections[index];
    const char* name = nameOf(*object, index);
    if (section.size < 4 || section.size % 4 != 0)
        return refuse(why, "group section %s has size %u", name,
                      static_cast<unsigned>(section.size));
    if (symtab == 0 || section.link != symtab || section.info >= object->symbols.size())
        return refuse(why, "group section %s names no symbol of the symbol table", name);
    ElfGroup group;
    group.section = index;
    group.signature = section.info;
    group.comdat = (file.read32(section.offset) & kGrpComdat) != 0;
    for (std::uint32_t at = 4; at < section.size; at += 4) {
        const std::uint32_t member = file.read32(section.offset + at);
        // Refuses the null section, an index past the table and the group itself, so every stored
        // member can index object->sections directly.
        if (member == 0 || member >= object->sections.size() || member == index)
            return refuse(why, "group section %s names section %u of %zu", name,
                          static_cast<unsigned>(member), object->sections.size());
        group.members.push_back(member);
    }
    object->groups.push_back(std::move(group));
    return true;
}

// The header and the section table, through the generic reader, with the
// loader's own rules in between: only a 32-bit big-endian PowerPC
// relocatable object, sections aligned to at most a page.
bool readSections(ElfFile& file, ElfObject* object, std::string* why) {
    // The identification bytes are judged before the rest of the header is read, so a 64-bit or
    // little-endian file is refused for that reason and not for a header or section field.
    if (!file.readIdentification(why))
        return false;
    if (file.elfClass() != kElfClass32)
        return refuse(why, "not a 32-bit ELF object");
    if (file.elfData() != kElfDataMsb)
        return refuse(why, "not a big-endian ELF object");
    if (!file.readHeader(why))
        return false;
    if (file.type() != kEtRel)
        return refuse(why, "not a relocatable object (type %u)", file.type());
    if (file.machine() != kEmPpc)
        return refuse(why, "not a PowerPC object (machine %u)", file.machine());
    if (!file.readSections(why))
        return false;
    const std::vector<ElfSectionHeader>& headers = file.sections();
    if (file.extendedNumbering())
        return refuse(why, "extended section numbering (%zu sections) is not supported",
                      headers.size());
    // Every section is kept, also those that are not loaded, so that sh_link, sh_info and symbol
    // section indices of the file work unchanged as indices here.
    object->sections.resize(headers.size());
    for (std::size_t i = 0; i < headers.size(); ++i) {
        const ElfSectionHeader& header = headers[i];
        ElfSection& section = object->sections[i];
        // An ELF32 file's fields are 32 bits wide.
        section.name = header.name;
        section.type = header.type;
        section.flags = static_cast<std::uint32_t>(header.flags);
        section.offset = static_cast<std::uint32_t>(header.offset);
        section.size = static_cast<std::uint32_t>(header.size);
        section.link = header.link;
        section.info = header.info;
        const std::uint32_t align = static_cast<std::uint32_t>(header.align);
        // ELF lets 0 and 1 both mean no alignment constraint. Storing 1 for both lets users of the
        // section rely on a power of two.
        section.align = align == 0 ? 1 : align;
        // Section 0 is the null section and is never placed, so its alignment is not judged.
        if (i != 0 && (!isPowerOfTwo(section.align) || section.align > kMaxAlignment))
            return refuse(why, "section %zu asks for alignment %u", i,
                          static_cast<unsigned>(align));
    }
    return true;
}

} // namespace

// The size test must stay first: it guards the reads up to byte 19. e_type sits at byte 16 and
// e_machine at byte 18 of the header.
bool looksLikeTargetObject(const unsigned char* data, std::size_t size) {
    return size >= 20 && std::memcmp(data, "\177ELF", 4) == 0 && data[4] == kElfClass32 &&
           data[5] == kElfDataMsb && readBe16(data + 16) == kEtRel && readBe16(data + 18) == kEmPpc;
}

// Works in dependency order: sections, then the symbol table, then relocations and groups, each
// step checking its indices against what the earlier ones stored. After a failure *object may be
// partly filled and must not be used.
bool readElfObject(const unsigned char* data, std::size_t size, ElfObject* object,
                   std::string* why) {
    *object = ElfObject();
    ElfFile file(data, size);
    if (!readSections(file, object, why))
        return false;
    const std::uint32_t count = static_cast<std::uint32_t>(object->sections.size());
    std::uint32_t symtab = 0;
    // This pass only locates the symbol table and refuses unsupported section types. It is
    // separate from the last loop because a relocation or group section may come before the symbol
    // table in the file.
    for (std::uint32_t i = 1; i < count; ++i) {
        const ElfSection& section = object->sections[i];
        if (section.type == kShtSymtab) {
            if (symtab != 0)
                return refuse(why, "more than one symbol table");
            symtab = i;
        } else if (section.type == kShtRel) {
            return refuse(why, "relocation section %s has no addends (SHT_REL)",
                          section.name.c_str());
        } else if (section.type == kShtSymtabShndx) {
            return refuse(why, "extended section indices (%s) are not supported",
                          section.name.c_str());
        }
    }
    // An object without a symbol table is accepted as long as it has no relocation or group
    // sections; with symtab at 0 the readers of both refuse.
    if (symtab != 0 && !readSymbols(file, object, symtab, why))
        return false;
    for (std::uint32_t i = 1; i < count; ++i) {
        const std::uint32_t type = object->sections[i].type;
        if (type == kShtRela && !readRelocations(file, object, i, symtab, why))
            return false;
        if (type == kShtGroup && !readGroup(file, object, i, symtab, why))
            return false;
    }
    return true;
}

} // namespace vxloader
