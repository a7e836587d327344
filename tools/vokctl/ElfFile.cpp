//===- ElfFile.cpp - What a module file's ELF headers say ------------------===//

#include "ElfFile.h"

#include <cerrno>
#include <cstring>
#include <elf.h>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace vokctl {

namespace {

// The file's bytes with the readers of its class and byte order; every read
// is bounds-checked, and reads outside the file give 0.
class Image {
public:
    // Only the class and byte order of kind are used here; readElfFile builds the image before it
    // knows the machine number, which it reads through this object.
    Image(std::vector<unsigned char> bytes, const ElfKind& kind)
        : m_bytes(std::move(bytes)), m_kind(kind) {}

    // The size is compared with what remains after offset, because offset + size could wrap around
    // for values taken from a damaged file. In a 64-byte file, 8 bytes at offset 60 fail, as only
    // 4 remain.
    bool has(uint64_t offset, uint64_t size) const {
        return offset <= m_bytes.size() && size <= m_bytes.size() - offset;
    }
    // Bytes are gathered from the most significant down, whatever the host's own order. The
    // little-endian pair 3E 00 is taken as 00 then 3E and gives 0x3E. size may be at most 8, and a
    // field partly outside the file gives 0 as a whole.
    uint64_t read(uint64_t offset, unsigned size) const {
        if (!has(offset, size))
            return 0;
        uint64_t value = 0;
        for (unsigned i = 0; i < size; ++i) {
            unsigned byte = m_kind.bigEndian ? i : size - 1 - i;
            value = (value << 8) | m_bytes[offset + byte];
        }
        return value;
    }
    /// A field that is 4 bytes in ELF32 and 8 in ELF64.
    uint64_t word(uint64_t offset) const { return read(offset, m_kind.bits == 64 ? 8 : 4); }
    // The text ends at a zero byte, at end or at the end of the file, so an unterminated string
    // table cannot lead the loop outside the bytes.
    std::string text(uint64_t offset, uint64_t end) const {
        std::string result;
        for (uint64_t at = offset; at < end && at < m_bytes.size() && m_bytes[at] != 0; ++at)
            result += static_cast<char>(m_bytes[at]);
        return result;
    }
    bool wide() const { return m_kind.bits == 64; }

private:
    std::vector<unsigned char> m_bytes;
    ElfKind m_kind;
};

struct Section {
    uint32_t type = 0;
    uint64_t offset = 0, size = 0, entrySize = 0;
    uint32_t link = 0;
};

// In each pair of offsets the first is for ELF64 and the second for ELF32, where addresses and
// offsets take 4 bytes instead of 8.
std::vector<Section> sectionsOf(const Image& image) {
    const bool w = image.wide();
    uint64_t table = image.word(w ? 0x28 : 0x20);
    uint64_t entrySize = image.read(w ? 0x3A : 0x2E, 2);
    uint64_t count = image.read(w ? 0x3C : 0x30, 2);
    std::vector<Section> sections;
    // A table offset of 0 means the file has no section headers. 64 and 40 bytes are the sizes of
    // a section header in the two classes; a smaller entry could not hold the fields read below.
    if (table == 0 || entrySize < (w ? 64u : 40u))
        return sections;
    // The step is the entry size the file states. The walk ends at the first header that is not
    // wholly inside the file, so a truncated file yields the sections before that point, with
    // their indexes intact for link.
    for (uint64_t i = 0; i < count && image.has(table + i * entrySize, entrySize); ++i) {
        uint64_t at = table + i * entrySize;
        Section s;
        s.type = static_cast<uint32_t>(image.read(at + 4, 4));
        s.offset = image.word(at + (w ? 0x18 : 0x10));
        s.size = image.word(at + (w ? 0x20 : 0x14));
        s.link = static_cast<uint32_t>(image.read(at + (w ? 0x28 : 0x18), 4));
        s.entrySize = image.word(at + (w ? 0x38 : 0x24));
        sections.push_back(s);
    }
    return sections;
}

// The defined, named function and data symbols of a symbol table; exported
// ones are global or weak and not hidden.
void symbolsOf(const Image& image, const std::vector<Section>& sections, const Section& table,
               std::vector<std::string>& exported, std::vector<std::string>* local) {
    // link is the index of the string table that holds the names. An entry size of 0 has to be
    // refused because the loop below would never advance.
    if (table.link >= sections.size() || table.entrySize == 0)
        return;
    const Section& strings = sections[table.link];
    const bool w = image.wide();
    for (uint64_t at = table.offset;
         at + table.entrySize <= table.offset + table.size && image.has(at, table.entrySize);
         at += table.entrySize) {
        uint64_t name = image.read(at, 4);
        // The two classes order a symbol's fields differently: ELF64 puts info, other and the
        // section index right after the name, ELF32 puts them after value and size.
        unsigned info = static_cast<unsigned>(image.read(at + (w ? 4 : 12), 1));
        unsigned other = static_cast<unsigned>(image.read(at + (w ? 5 : 13), 1));
        unsigned index = static_cast<unsigned>(image.read(at + (w ? 6 : 14), 2));
        // The info byte holds the binding in its upper four bits and the type in its lower four,
        // so 0x12 is a global function. The ELF32 macros serve both classes because the packing is
        // the same.
        unsigned type = ELF32_ST_TYPE(info), bind = ELF32_ST_BIND(info);
        // An undefined section index marks a symbol this file imports, which must not count as one
        // it defines.
        if (name == 0 || index == SHN_UNDEF || (type != STT_FUNC && type != STT_OBJECT))
            continue;
        std::string text = image.text(strings.offset + name, strings.offset + strings.size);
        // Protected symbols count as exported: other modules can still bind to them.
        bool visible = (bind == STB_GLOBAL || bind == STB_WEAK) &&
                       ELF32_ST_VISIBILITY(other) != STV_HIDDEN &&
                       ELF32_ST_VISIBILITY(other) != STV_INTERNAL;
        if (visible)
            exported.push_back(text);
        else if (local != nullptr)
            local->push_back(text);
    }
}

void dynamicOf(const Image& image, const std::vector<Section>& sections, const Section& dynamic,
               ElfFile& file) {
    if (dynamic.link >= sections.size())
        return;
    const Section& strings = sections[dynamic.link];
    // An entry is a tag and a value of one word each: 8 + 8 bytes in ELF64, 4 + 4 in ELF32.
    const unsigned step = image.wide() ? 16 : 8;
    for (uint64_t at = dynamic.offset; at + step <= dynamic.offset + dynamic.size; at += step) {
        uint64_t tag = image.word(at), value = image.word(at + step / 2);
        // This also ends the walk when the section claims to reach past the file, since reads out
        // there give 0, which is DT_NULL.
        if (tag == DT_NULL)
            break;
        if (tag != DT_NEEDED && tag != DT_RUNPATH && tag != DT_RPATH)
            continue;
        // The value is an offset into the string table, not the text itself. Both kinds of run
        // path go into one list, in file order.
        std::string text = image.text(strings.offset + value, strings.offset + strings.size);
        (tag == DT_NEEDED ? file.needed : file.runPaths).push_back(text);
    }
}

} // namespace

ElfKind hostElfKind() {
    ElfKind kind;
    kind.bits = sizeof(void*) == 8 ? 64 : 32;
    kind.bigEndian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;
#if defined(__x86_64__)
    kind.machine = EM_X86_64;
#elif defined(__i386__)
    kind.machine = EM_386;
#elif defined(__powerpc64__)
    // The 64-bit test has to precede the plain one, because 64-bit PowerPC compilers define both
    // macros.
    kind.machine = EM_PPC64;
#elif defined(__powerpc__)
    kind.machine = EM_PPC;
#elif defined(__aarch64__)
    kind.machine = EM_AARCH64;
#elif defined(__arm__)
    kind.machine = EM_ARM;
#elif defined(__riscv)
    kind.machine = EM_RISCV;
#else
#error "vokctl: no ELF machine number known for this processor"
#endif
    return kind;
}

// Gives text such as "ELF64 little-endian x86-64"; a machine without a name here is shown by its
// number, as in "machine 2".
std::string describe(const ElfKind& kind) {
    std::string machine;
    switch (kind.machine) {
    case EM_386:
        machine = "x86";
        break;
    case EM_X86_64:
        machine = "x86-64";
        break;
    case EM_PPC:
        machine = "PowerPC";
        break;
    case EM_PPC64:
        machine = "PowerPC64";
        break;
    case EM_ARM:
        machine = "ARM";
        break;
    case EM_AARCH64:
        machine = "AArch64";
        break;
    case EM_MIPS:
        machine = "MIPS";
        break;
    case EM_RISCV:
        machine = "RISC-V";
        break;
    default:
        machine = "machine " + std::to_string(kind.machine);
        break;
    }
    return "ELF" + std::to_string(kind.bits) +
           (kind.bigEndian ? " big-endian " : " little-endian ") + machine;
}

// file is changed only once the header has been recognised, and problem is written only on
// failure. With full false the symbol and dynamic lists stay empty.
bool readElfFile(const std::string& hostPath, bool full, ElfFile& file, std::string& problem) {
    // Opening a named pipe would wait for a writer: only a regular file is
    // read. A missing one is left to the open, which says why.
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(hostPath, error);
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        problem = "is not a regular file";
        return false;
    }
    // Cleared so that a failed open does not report an error left over from an earlier call.
    errno = 0;
    std::ifstream in(hostPath, std::ios::binary);
    if (!in) {
        problem = errno != 0 ? std::strerror(errno) : "cannot be read";
        return false;
    }
    std::vector<unsigned char> bytes;
    if (full) {
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } else {
        // 64 bytes cover the ELF header of either class. Cutting back to gcount keeps a short file
        // from looking as if zeros followed its end.
        bytes.resize(64);
        in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        bytes.resize(static_cast<std::size_t>(in.gcount()));
    }
    // 20 bytes reach to the end of the machine field at offset 18. The length is tested first, so
    // the later conditions can index the bytes.
    if (bytes.size() < 20 || std::memcmp(bytes.data(), ELFMAG, SELFMAG) != 0 ||
        (bytes[EI_CLASS] != ELFCLASS32 && bytes[EI_CLASS] != ELFCLASS64) ||
        (bytes[EI_DATA] != ELFDATA2LSB && bytes[EI_DATA] != ELFDATA2MSB)) {
        problem = "is not an ELF file";
        return false;
    }
    ElfKind kind;
    kind.bits = bytes[EI_CLASS] == ELFCLASS64 ? 64 : 32;
    kind.bigEndian = bytes[EI_DATA] == ELFDATA2MSB;
    // bytes is empty after the move; everything from here on reads through image.
    Image image(std::move(bytes), kind);
    kind.machine = static_cast<unsigned>(image.read(18, 2));
    // The symbol and dynamic readers append to the lists, so results of an earlier read have to be
    // dropped first.
    file = ElfFile();
    file.kind = kind;
    if (!full)
        return true;
    std::vector<Section> sections = sectionsOf(image);
    for (const Section& section : sections) {
        if (section.type == SHT_DYNSYM)
            symbolsOf(image, sections, section, file.exported, nullptr);
        else if (section.type == SHT_SYMTAB) {
            // Exports are taken from the dynamic symbol table alone, the one used for linking at
            // load time. The full table repeats them, so its visible symbols are discarded and
            // just the others are kept.
            std::vector<std::string> ignored;
            symbolsOf(image, sections, section, ignored, &file.local);
        } else if (section.type == SHT_DYNAMIC)
            dynamicOf(image, sections, section, file);
    }
    return true;
}

} // namespace vokctl
