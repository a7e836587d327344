//===- ElfReader.cpp - A validated view of a PowerPC relocatable object ---===//

#include "ElfReader.h"

#include "PpcRelocator.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace vxloader {
namespace {

constexpr std::size_t kEhdrSize = 52;
constexpr std::size_t kShdrSize = 40;
constexpr std::size_t kSymSize = 16;
constexpr std::size_t kRelaSize = 12;
constexpr std::uint16_t kEtRel = 1;
constexpr std::uint16_t kEmPpc = 20;

bool refuse(std::string* why, const char* format, ...) __attribute__((format(printf, 2, 3)));

bool refuse(std::string* why, const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    *why = text;
    return false;
}

bool isPowerOfTwo(std::uint32_t value) {
    return value != 0 && (value & (value - 1)) == 0;
}

// The NUL-terminated string at offset of the string table section table, or
// false when it does not end inside the table.
bool stringAt(const unsigned char* data, const ElfSection& table, std::uint32_t offset,
              std::string* out) {
    if (offset >= table.size)
        return false;
    const char* start = reinterpret_cast<const char*>(data + table.offset + offset);
    const void* end = std::memchr(start, '\0', table.size - offset);
    if (end == nullptr)
        return false;
    out->assign(start, static_cast<const char*>(end));
    return true;
}

// File content of a section lies inside the file.
bool inFile(const ElfSection& section, std::size_t size) {
    return std::uint64_t{section.offset} + section.size <= size;
}

const char* nameOf(const ElfObject& object, std::uint32_t index) {
    return object.sections[index].name.c_str();
}

bool readSymbols(const unsigned char* data, ElfObject* object, std::uint32_t index,
                 std::string* why) {
    const ElfSection& table = object->sections[index];
    if (table.size % kSymSize != 0)
        return refuse(why, "symbol table %s has a size that is not a multiple of %zu",
                      nameOf(*object, index), kSymSize);
    if (table.link == 0 || table.link >= object->sections.size() ||
        object->sections[table.link].type != kShtStrtab)
        return refuse(why, "symbol table %s links no string table", nameOf(*object, index));
    const ElfSection& strings = object->sections[table.link];
    const std::uint32_t count = table.size / kSymSize;
    if (count == 0)
        return refuse(why, "symbol table %s is empty", nameOf(*object, index));
    object->symbols.resize(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const unsigned char* p = data + table.offset + std::size_t{i} * kSymSize;
        ElfSymbol& symbol = object->symbols[i];
        if (!stringAt(data, strings, readBe32(p), &symbol.name))
            return refuse(why, "symbol %u has a name outside its string table", i);
        symbol.value = readBe32(p + 4);
        symbol.size = readBe32(p + 8);
        symbol.bind = static_cast<std::uint8_t>(p[12] >> 4);
        symbol.type = static_cast<std::uint8_t>(p[12] & 0xf);
        symbol.visibility = static_cast<std::uint8_t>(p[13] & 0x3);
        symbol.shndx = readBe16(p + 14);
        const std::uint16_t shndx = symbol.shndx;
        if (shndx == kShnCommon) {
            if (!isPowerOfTwo(symbol.value) || symbol.value > kMaxAlignment)
                return refuse(why, "common symbol %s asks for alignment %u", symbol.name.c_str(),
                              static_cast<unsigned>(symbol.value));
        } else if (shndx != kShnUndef && shndx != kShnAbs && shndx >= object->sections.size()) {
            return refuse(why, "symbol %s lies in section %u of %zu", symbol.name.c_str(),
                          static_cast<unsigned>(shndx), object->sections.size());
        }
        if (symbol.bind != kStbLocal && symbol.bind != kStbGlobal && symbol.bind != kStbWeak &&
            symbol.bind != kStbGnuUnique)
            return refuse(why, "symbol %s has binding %u", symbol.name.c_str(),
                          static_cast<unsigned>(symbol.bind));
    }
    return true;
}

bool readRelocations(const unsigned char* data, ElfObject* object, std::uint32_t index,
                     std::uint32_t symtab, std::string* why) {
    const ElfSection& table = object->sections[index];
    const char* name = nameOf(*object, index);
    if (table.size % kRelaSize != 0)
        return refuse(why, "relocation section %s has a size that is not a multiple of %zu", name,
                      kRelaSize);
    if (symtab == 0 || table.link != symtab)
        return refuse(why, "relocation section %s links no symbol table", name);
    if (table.info == 0 || table.info >= object->sections.size())
        return refuse(why, "relocation section %s patches section %u of %zu", name,
                      static_cast<unsigned>(table.info), object->sections.size());
    const ElfSection& target = object->sections[table.info];
    ElfRelocations relocations;
    relocations.section = index;
    relocations.target = table.info;
    const std::uint32_t count = table.size / kRelaSize;
    relocations.entries.resize(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const unsigned char* p = data + table.offset + std::size_t{i} * kRelaSize;
        ElfRela& rela = relocations.entries[i];
        rela.offset = readBe32(p);
        const std::uint32_t info = readBe32(p + 4);
        rela.symbol = info >> 8;
        rela.type = info & 0xff;
        rela.addend = static_cast<std::int32_t>(readBe32(p + 8));
        if (rela.symbol >= object->symbols.size())
            return refuse(why, "relocation %u of %s names symbol %u of %zu", i, name,
                          static_cast<unsigned>(rela.symbol), object->symbols.size());
        const unsigned field = relocationFieldSize(rela.type);
        if (relocationName(rela.type) == nullptr)
            return refuse(why, "unsupported relocation type %u in %s",
                          static_cast<unsigned>(rela.type), name);
        if (std::uint64_t{rela.offset} + field > target.size)
            return refuse(why, "relocation %u of %s at 0x%x lies outside %s", i, name,
                          static_cast<unsigned>(rela.offset), target.name.c_str());
    }
    object->relocations.push_back(std::move(relocations));
    return true;
}

bool readGroup(const unsigned char* data, ElfObject* object, std::uint32_t index,
               std::uint32_t symtab, std::string* why) {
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
    const unsigned char* p = data + section.offset;
    group.comdat = (readBe32(p) & kGrpComdat) != 0;
    for (std::uint32_t at = 4; at < section.size; at += 4) {
        const std::uint32_t member = readBe32(p + at);
        if (member == 0 || member >= object->sections.size() || member == index)
            return refuse(why, "group section %s names section %u of %zu", name,
                          static_cast<unsigned>(member), object->sections.size());
        group.members.push_back(member);
    }
    object->groups.push_back(std::move(group));
    return true;
}

bool readHeader(const unsigned char* data, std::size_t size, std::uint32_t* shoff,
                std::uint16_t* shnum, std::uint16_t* shstrndx, std::string* why) {
    if (size < 16 || std::memcmp(data, "\177ELF", 4) != 0)
        return refuse(why, size < 4 ? "truncated ELF header" : "not an ELF file");
    if (data[4] != 1)
        return refuse(why, "not a 32-bit ELF object");
    if (data[5] != 2)
        return refuse(why, "not a big-endian ELF object");
    if (size < kEhdrSize)
        return refuse(why, "truncated ELF header");
    if (data[6] != 1 || readBe32(data + 20) != 1)
        return refuse(why, "unknown ELF version");
    if (readBe16(data + 16) != kEtRel)
        return refuse(why, "not a relocatable object (type %u)", readBe16(data + 16));
    if (readBe16(data + 18) != kEmPpc)
        return refuse(why, "not a PowerPC object (machine %u)", readBe16(data + 18));
    *shoff = readBe32(data + 32);
    const std::uint16_t shentsize = readBe16(data + 46);
    *shnum = readBe16(data + 48);
    *shstrndx = readBe16(data + 50);
    if (*shnum == 0)
        return refuse(why, "the object has no section headers");
    if (shentsize != kShdrSize)
        return refuse(why, "section header size %u instead of %zu", shentsize, kShdrSize);
    if (std::uint64_t{*shoff} + std::uint64_t{*shnum} * kShdrSize > size)
        return refuse(why, "section headers lie beyond the end of the file");
    if (*shstrndx == 0 || *shstrndx >= *shnum)
        return refuse(why, "section name table %u of %u", *shstrndx, *shnum);
    return true;
}

} // namespace

bool looksLikeTargetObject(const unsigned char* data, std::size_t size) {
    return size >= 20 && std::memcmp(data, "\177ELF", 4) == 0 && data[4] == 1 && data[5] == 2 &&
           readBe16(data + 16) == kEtRel && readBe16(data + 18) == kEmPpc;
}

bool readElfObject(const unsigned char* data, std::size_t size, ElfObject* object,
                   std::string* why) {
    *object = ElfObject();
    std::uint32_t shoff = 0;
    std::uint16_t shnum = 0;
    std::uint16_t shstrndx = 0;
    if (!readHeader(data, size, &shoff, &shnum, &shstrndx, why))
        return false;
    object->sections.resize(shnum);
    for (std::uint32_t i = 0; i < shnum; ++i) {
        const unsigned char* p = data + shoff + std::size_t{i} * kShdrSize;
        ElfSection& section = object->sections[i];
        section.type = readBe32(p + 4);
        section.flags = readBe32(p + 8);
        section.offset = readBe32(p + 16);
        section.size = readBe32(p + 20);
        section.link = readBe32(p + 24);
        section.info = readBe32(p + 28);
        const std::uint32_t align = readBe32(p + 32);
        section.align = align == 0 ? 1 : align;
        if (i == 0)
            continue;
        if (!isPowerOfTwo(section.align) || section.align > kMaxAlignment)
            return refuse(why, "section %u asks for alignment %u", i, static_cast<unsigned>(align));
        if (section.type != kShtNobits && !inFile(section, size))
            return refuse(why, "section %u lies beyond the end of the file", i);
    }
    const ElfSection& names = object->sections[shstrndx];
    if (names.type != kShtStrtab)
        return refuse(why, "section name table %u is not a string table", shstrndx);
    for (std::uint32_t i = 1; i < shnum; ++i) {
        const unsigned char* p = data + shoff + std::size_t{i} * kShdrSize;
        if (!stringAt(data, names, readBe32(p), &object->sections[i].name))
            return refuse(why, "section %u has a name outside the section name table", i);
    }
    std::uint32_t symtab = 0;
    for (std::uint32_t i = 1; i < shnum; ++i) {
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
    if (symtab != 0 && !readSymbols(data, object, symtab, why))
        return false;
    for (std::uint32_t i = 1; i < shnum; ++i) {
        const std::uint32_t type = object->sections[i].type;
        if (type == kShtRela && !readRelocations(data, object, i, symtab, why))
            return false;
        if (type == kShtGroup && !readGroup(data, object, i, symtab, why))
            return false;
    }
    return true;
}

} // namespace vxloader
