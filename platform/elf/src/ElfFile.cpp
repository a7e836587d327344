//===- ElfFile.cpp - A validated view of an ELF file's headers and sections //

#include <ElfFile.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace vxelf {
namespace {

// Reads an ELF image held in memory and refuses it at the first inconsistency, with a message left
// in *why. The steps build on each other: readIdentification shows that the 16 identification
// bytes exist, readHeader picks the layout and stores the header fields, and readSections turns
// those fields into m_sections. The symbol, string and dynamic readers do not compare against the
// file size again; they rely on the section ranges that readSections has checked.
constexpr std::size_t kIdentSize = 16;

// Where the header's fields lie, per class.
struct Layout {
    std::size_t headerSize;
    std::size_t sectionTable;      // e_shoff
    std::size_t sectionHeaderSize; // e_shentsize
    std::size_t sectionCount;      // e_shnum
    std::size_t nameTable;         // e_shstrndx
    // Size a section header must have. readSections refuses a file that states another one, so
    // this serves as the stride through the table.
    std::uint16_t shdrSize;
    std::size_t symSize;
};
constexpr Layout kLayout32 = {52, 0x20, 0x2e, 0x30, 0x32, 40, 16};
constexpr Layout kLayout64 = {64, 0x28, 0x3a, 0x3c, 0x3e, 64, 24};

// Any value but 64 gets the 32-bit layout, which is why readHeader refuses unknown classes before
// it calls this.
const Layout& layoutOf(unsigned bits) {
    return bits == 64 ? kLayout64 : kLayout32;
}

} // namespace

// Returns false in every case, so that a check can report and fail in one statement. Text beyond
// 255 characters is cut off; why must not be null.
bool refuse(std::string* why, const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    *why = text;
    return false;
}

bool ElfFile::readIdentification(std::string* why) {
    // The size test comes first, so that memcmp stays inside the data. The octal escape ends after
    // three digits, whereas a hexadecimal one would take in the E.
    if (m_size < kIdentSize || std::memcmp(m_data, "\177ELF", 4) != 0)
        return refuse(why, m_size < 4 ? "truncated ELF header" : "not an ELF file");
    return true;
}

bool ElfFile::readHeader(std::string* why) {
    if (elfClass() != kElfClass32 && elfClass() != kElfClass64)
        return refuse(why, "unknown ELF class %u", static_cast<unsigned>(elfClass()));
    if (elfData() != kElfDataLsb && elfData() != kElfDataMsb)
        return refuse(why, "unknown ELF byte order %u", static_cast<unsigned>(elfData()));
    const Layout& layout = layoutOf(bits());
    if (m_size < layout.headerSize)
        return refuse(why, "truncated ELF header");
    // The version stands in identification byte 6 and again in the word at 20. The fields at 16,
    // 18 and 20 precede the first class-sized field, so their offsets need no Layout entry.
    if (m_data[6] != 1 || read32(20) != 1)
        return refuse(why, "unknown ELF version");
    m_type = static_cast<std::uint16_t>(read(16, 2));
    m_machine = static_cast<std::uint16_t>(read(18, 2));
    m_sectionTable = readWord(layout.sectionTable);
    m_sectionHeaderSize = static_cast<std::uint16_t>(read(layout.sectionHeaderSize, 2));
    m_sectionCount = static_cast<std::uint32_t>(read(layout.sectionCount, 2));
    m_nameTable = static_cast<std::uint32_t>(read(layout.nameTable, 2));
    return true;
}

bool ElfFile::readSections(std::string* why) {
    const Layout& layout = layoutOf(bits());
    m_sections.clear();
    if (m_sectionCount == 0 && m_sectionTable == 0)
        return refuse(why, "the object has no section headers");
    if (m_sectionHeaderSize != layout.shdrSize)
        return refuse(why, "section header size %u instead of %u",
                      static_cast<unsigned>(m_sectionHeaderSize),
                      static_cast<unsigned>(layout.shdrSize));
    // The offset is compared first, so that the sum cannot wrap.
    if (m_sectionTable > m_size || layout.shdrSize > m_size - m_sectionTable)
        return refuse(why, "section headers lie beyond the end of the file");
    // Extended numbering: a count or name table index that does not fit the
    // header's 16-bit fields lives in the null section's header.
    std::uint64_t count = m_sectionCount;
    std::uint32_t nameTable = m_nameTable;
    // Set when either value has to be taken from the null section's header.
    m_extended = m_sectionCount == 0 || m_nameTable == kShnXindex;
    if (m_sectionCount == 0)
        count = readWord(m_sectionTable + (bits() == 64 ? 0x20 : 0x14));
    if (m_nameTable == kShnXindex)
        nameTable = read32(m_sectionTable + (bits() == 64 ? 0x28 : 0x18));
    if (count == 0)
        return refuse(why, "the object has no section headers");
    // Dividing avoids a product that could wrap, and bounds the allocation below by the file's
    // size. With 400 bytes left and 64-byte headers, 6 fit and a count of 7 is refused.
    if (count > (m_size - m_sectionTable) / layout.shdrSize)
        return refuse(why, "section headers lie beyond the end of the file");
    if (nameTable == 0 || nameTable >= count)
        return refuse(why, "section name table %u of %u", static_cast<unsigned>(nameTable),
                      static_cast<unsigned>(count));
    const bool wide = bits() == 64;
    const std::uint32_t sectionCount = static_cast<std::uint32_t>(count);
    m_sections.resize(sectionCount);
    std::vector<std::uint32_t> nameOffsets(sectionCount, 0);
    for (std::uint32_t i = 0; i < sectionCount; ++i) {
        const std::uint64_t at = m_sectionTable + std::uint64_t{i} * layout.shdrSize;
        ElfSectionHeader& section = m_sections[i];
        nameOffsets[i] = read32(at);
        section.type = read32(at + 4);
        section.flags = readWord(at + 8);
        section.offset = readWord(at + (wide ? 0x18 : 0x10));
        section.size = readWord(at + (wide ? 0x20 : 0x14));
        section.link = read32(at + (wide ? 0x28 : 0x18));
        section.info = read32(at + (wide ? 0x2c : 0x1c));
        section.align = readWord(at + (wide ? 0x30 : 0x20));
        section.entrySize = readWord(at + (wide ? 0x38 : 0x24));
        // The null section's size and link may hold the extended numbers instead of a range, and a
        // NOBITS section occupies no bytes in the file.
        if (i == 0 || section.type == kShtNobits)
            continue;
        if (section.offset > m_size || section.size > m_size - section.offset)
            return refuse(why, "section %u lies beyond the end of the file", i);
    }
    const ElfSectionHeader& names = m_sections[nameTable];
    if (names.type != kShtStrtab)
        return refuse(why, "section name table %u is not a string table",
                      static_cast<unsigned>(nameTable));
    // Names need a second pass: the name table's own header may come late in the loop above, and
    // its range must be checked before any string is read from it.
    for (std::uint32_t i = 1; i < sectionCount; ++i)
        if (!stringAt(names, nameOffsets[i], &m_sections[i].name))
            return refuse(why, "section %u has a name outside the section name table", i);
    return true;
}

// The table's range must already be known to lie in the file. On failure *out is left as it was.
bool ElfFile::stringAt(const ElfSectionHeader& table, std::uint64_t offset,
                       std::string* out) const {
    if (offset >= table.size)
        return false;
    const char* start = reinterpret_cast<const char*>(m_data + table.offset + offset);
    // The search stops at the table's end: with size 10 and offset 7 it looks at 3 bytes, and a
    // string not terminated there is refused.
    const void* end = std::memchr(start, '\0', static_cast<std::size_t>(table.size - offset));
    if (end == nullptr)
        return false;
    out->assign(start, static_cast<const char*>(end));
    return true;
}

// The index must be below the section count. Entry 0 is kept, so positions in the result equal the
// file's symbol indexes. After a failure the vector may be partly filled.
bool ElfFile::readSymbols(std::uint32_t index, std::vector<ElfSymbolEntry>* symbols,
                          std::string* why) const {
    const ElfSectionHeader& table = m_sections[index];
    const std::size_t entrySize = layoutOf(bits()).symSize;
    symbols->clear();
    if (table.type == kShtNobits)
        return refuse(why, "symbol table %s has no content in the file", table.name.c_str());
    if (table.size % entrySize != 0)
        return refuse(why, "symbol table %s has a size that is not a multiple of %zu",
                      table.name.c_str(), entrySize);
    if (table.link == 0 || table.link >= m_sections.size() ||
        m_sections[table.link].type != kShtStrtab)
        return refuse(why, "symbol table %s links no string table", table.name.c_str());
    const ElfSectionHeader& strings = m_sections[table.link];
    const bool wide = bits() == 64;
    const std::uint64_t count = table.size / entrySize;
    symbols->resize(static_cast<std::size_t>(count));
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t at = table.offset + i * entrySize;
        ElfSymbolEntry& symbol = (*symbols)[static_cast<std::size_t>(i)];
        if (!stringAt(strings, read32(at), &symbol.name))
            return refuse(why, "symbol %u has a name outside its string table",
                          static_cast<unsigned>(i));
        // The 64-bit entry has these bytes right after the name, the 32-bit one after value and
        // size.
        const unsigned char info = m_data[at + (wide ? 4 : 12)];
        const unsigned char other = m_data[at + (wide ? 5 : 13)];
        // The high four bits hold the binding, the low four the type: 0x12 gives binding 1 and
        // type 2.
        symbol.bind = static_cast<std::uint8_t>(info >> 4);
        symbol.type = static_cast<std::uint8_t>(info & 0xf);
        symbol.visibility = static_cast<std::uint8_t>(other & 0x3);
        symbol.shndx = static_cast<std::uint16_t>(read(at + (wide ? 6 : 14), 2));
        symbol.value = readWord(at + (wide ? 8 : 4));
        symbol.size = readWord(at + (wide ? 16 : 8));
    }
    return true;
}

std::vector<ElfDynamicEntry> ElfFile::dynamicEntries(std::uint32_t index) const {
    const ElfSectionHeader& dynamic = m_sections[index];
    const unsigned step = bits() == 64 ? 16 : 8;
    std::vector<ElfDynamicEntry> entries;
    if (dynamic.type == kShtNobits)
        return entries;
    // Only whole entries are read: with 16-byte steps, a size of 40 gives two and leaves the last
    // 8 bytes unread. A null tag ends the list earlier and is not returned itself.
    for (std::uint64_t at = 0; at + step <= dynamic.size; at += step) {
        ElfDynamicEntry entry;
        entry.tag = readWord(dynamic.offset + at);
        entry.value = readWord(dynamic.offset + at + step / 2);
        if (entry.tag == kDtNull)
            break;
        entries.push_back(entry);
    }
    return entries;
}

} // namespace vxelf
