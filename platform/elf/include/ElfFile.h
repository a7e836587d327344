//===- ElfFile.h - A validated view of an ELF file's headers and sections -===//
//
// Reads the ELF header and the section table of a file of either class
// (ELF32, ELF64) and either byte order from a byte buffer, on a host of
// either byte order, and gives bounds-checked readers for what the sections
// hold: strings, symbol entries, dynamic entries. Every offset, size and
// index it hands out has been checked against the buffer, so a caller may
// use it without further bounds checks.
//
// The view is read in three steps, each checking what the next one uses, so
// that a caller can add its own rules between them (the target loader takes
// only 32-bit big-endian PowerPC relocatable objects):
//
//   readIdentification  the magic number; class and byte order are known
//   readHeader          the whole header is there, in a known class, byte
//                       order and version
//   readSections        the section table and every section's name and
//                       file content lie in the file
//
// The buffer is not copied: it must outlive the view.
//===----------------------------------------------------------------------===//
#ifndef VX_ELF_ELFFILE_H
#define VX_ELF_ELFFILE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vxelf {

// The ELF constants the readers use, spelled out so that no host <elf.h>
// (which differs between hosts in what it defines) is needed.
enum : std::uint8_t { kElfClass32 = 1, kElfClass64 = 2 };
enum : std::uint8_t { kElfDataLsb = 1, kElfDataMsb = 2 };
enum : std::uint16_t { kEtRel = 1, kEtExec = 2, kEtDyn = 3 };
enum : std::uint32_t {
    kShtNull = 0,
    kShtProgbits = 1,
    kShtSymtab = 2,
    kShtStrtab = 3,
    kShtRela = 4,
    kShtDynamic = 6,
    kShtNote = 7,
    kShtNobits = 8,
    kShtRel = 9,
    kShtDynsym = 11,
    kShtGroup = 17,
    kShtSymtabShndx = 18,
};
enum : std::uint32_t { kShfWrite = 0x1, kShfAlloc = 0x2, kShfExecinstr = 0x4 };
enum : std::uint16_t {
    kShnUndef = 0,
    kShnLoreserve = 0xff00,
    kShnAbs = 0xfff1,
    kShnCommon = 0xfff2,
    kShnXindex = 0xffff
};
/// STB_GNU_UNIQUE, which GCC gives the static data of inline functions and
/// templates.
enum : std::uint8_t { kStbLocal = 0, kStbGlobal = 1, kStbWeak = 2, kStbGnuUnique = 10 };
enum : std::uint8_t { kSttNotype = 0, kSttObject = 1, kSttFunc = 2, kSttSection = 3, kSttFile = 4 };
enum : std::uint8_t { kStvDefault = 0, kStvInternal = 1, kStvHidden = 2, kStvProtected = 3 };
enum : std::uint32_t { kGrpComdat = 1 };
enum : std::uint64_t { kDtNull = 0, kDtNeeded = 1, kDtRpath = 15, kDtRunpath = 29 };

/// The big-endian 32-bit and 16-bit values at p.
inline std::uint32_t readBe32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}
inline std::uint16_t readBe16(const unsigned char* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
inline void writeBe32(unsigned char* p, std::uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}
inline void writeBe16(unsigned char* p, std::uint16_t v) {
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}

/// Sets *why to the printf-style text and returns false: how the readers
/// refuse a file.
bool refuse(std::string* why, const char* format, ...) __attribute__((format(printf, 2, 3)));

/// The size-byte unsigned value at p in the given byte order (size 1 to 8).
inline std::uint64_t readField(const unsigned char* p, unsigned size, bool bigEndian) {
    std::uint64_t value = 0;
    for (unsigned i = 0; i < size; ++i)
        value = (value << 8) | p[bigEndian ? i : size - 1 - i];
    return value;
}

/// A section header, widened to the larger class.
struct ElfSectionHeader {
    std::string name;
    std::uint32_t type = kShtNull;
    std::uint64_t flags = 0;
    std::uint64_t offset = 0; ///< its content lies in the file, unless it is SHT_NOBITS
    std::uint64_t size = 0;
    std::uint32_t link = 0;
    std::uint32_t info = 0;
    std::uint64_t align = 0; ///< as written (0 and 1 both mean none)
    std::uint64_t entrySize = 0;
};

/// A symbol table entry, widened to the larger class.
struct ElfSymbolEntry {
    std::string name;
    std::uint64_t value = 0;
    std::uint64_t size = 0;
    std::uint8_t bind = kStbLocal;
    std::uint8_t type = kSttNotype;
    std::uint8_t visibility = kStvDefault;
    std::uint16_t shndx = kShnUndef;
};

/// A dynamic section entry.
struct ElfDynamicEntry {
    std::uint64_t tag = kDtNull;
    std::uint64_t value = 0;
};

class ElfFile {
public:
    /// A view of data[0, size); nothing is read yet.
    ElfFile(const unsigned char* data, std::size_t size) : m_data(data), m_size(size) {}

    /// Step 1: the file starts with the 16 bytes of an ELF identification.
    /// False with the reason in *why otherwise:
    ///
    ///   fewer than 4 bytes                   => "truncated ELF header"
    ///   no ELF magic, or fewer than 16 bytes => "not an ELF file"
    bool readIdentification(std::string* why);
    /// EI_CLASS and EI_DATA as written (kElfClass32, kElfDataMsb, ... or any
    /// other value); after step 1.
    std::uint8_t elfClass() const { return m_data[4]; }
    std::uint8_t elfData() const { return m_data[5]; }
    unsigned bits() const { return elfClass() == kElfClass64 ? 64 : 32; }
    bool bigEndian() const { return elfData() == kElfDataMsb; }

    /// Step 2: a known class and byte order, the whole header in the file
    /// and ELF version 1. False with the reason in *why otherwise:
    ///
    ///   class 3                              => "unknown ELF class 3"
    ///   a header cut short                   => "truncated ELF header"
    ///   a version other than 1               => "unknown ELF version"
    bool readHeader(std::string* why);
    std::uint16_t type() const { return m_type; }
    std::uint16_t machine() const { return m_machine; }

    /// Step 3: the section table and every section's name and file content
    /// lie in the file; a count or name table index that the header's fields
    /// do not hold is read from the null section's header. False with the
    /// reason in *why otherwise:
    ///
    ///   no section table                     => "the object has no section headers"
    ///   e_shentsize 32 in an ELF32 file      => "section header size 32 instead of 40"
    ///   a table cut short                    => "section headers lie beyond the end of the file"
    ///   a name table index 0 or beyond       => "section name table 9 of 9"
    ///   section 3 reaching past the file     => "section 3 lies beyond the end of the file"
    ///   a name table that is no SHT_STRTAB   => "section name table 8 is not a string table"
    ///   a name beyond the name table         => "section 3 has a name outside the section name
    ///                                            table"
    bool readSections(std::string* why);
    /// Index 0 is the null section; after step 3.
    const std::vector<ElfSectionHeader>& sections() const { return m_sections; }
    /// True when the section count or the name table's index did not fit the
    /// header and was read from the null section's header (extended section
    /// numbering, for more than 0xff00 sections); after step 3.
    bool extendedNumbering() const { return m_extended; }

    /// The NUL-terminated string at offset of the string table section table,
    /// or false when it does not end inside the table.
    bool stringAt(const ElfSectionHeader& table, std::uint64_t offset, std::string* out) const;

    /// The entries of the symbol table in section index (SHT_SYMTAB or
    /// SHT_DYNSYM), each of the class's size, with their names. False with
    /// the reason in *why when its size is not a multiple of an entry's, it
    /// links no string table, or a name lies outside that table.
    bool readSymbols(std::uint32_t index, std::vector<ElfSymbolEntry>* symbols,
                     std::string* why) const;

    /// The entries of the dynamic section in section index, up to DT_NULL or
    /// its last whole entry.
    std::vector<ElfDynamicEntry> dynamicEntries(std::uint32_t index) const;

    /// The size-byte value (1 to 8 bytes) at offset in the file's byte order,
    /// which must lie in a section whose content readSections checked.
    std::uint64_t read(std::uint64_t offset, unsigned size) const {
        return readField(m_data + offset, size, bigEndian());
    }
    std::uint32_t read32(std::uint64_t offset) const {
        return static_cast<std::uint32_t>(read(offset, 4));
    }
    /// A field that is 4 bytes in ELF32 and 8 in ELF64.
    std::uint64_t readWord(std::uint64_t offset) const {
        return read(offset, bits() == 64 ? 8 : 4);
    }

    const unsigned char* data() const { return m_data; }
    std::size_t size() const { return m_size; }

private:
    const unsigned char* m_data;
    std::size_t m_size;
    std::uint16_t m_type = 0;
    std::uint16_t m_machine = 0;
    std::uint64_t m_sectionTable = 0;
    std::uint32_t m_sectionCount = 0;
    std::uint32_t m_nameTable = 0;
    std::uint16_t m_sectionHeaderSize = 0;
    bool m_extended = false;
    std::vector<ElfSectionHeader> m_sections;
};

} // namespace vxelf

#endif // VX_ELF_ELFFILE_H
