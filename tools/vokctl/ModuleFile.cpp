//===- ModuleFile.cpp - What a module file's ELF headers say ---------------===//

#include "ModuleFile.h"

#include <ElfFile.h>

#include <cerrno>
#include <cstring>
#include <elf.h>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace vokctl {

namespace {

// The defined, named function and data symbols of a symbol table; exported
// ones are global or weak and not hidden.
void symbolsOf(const vxelf::ElfFile& elf, std::uint32_t table, std::vector<std::string>& exported,
               std::vector<std::string>* local) {
    std::vector<vxelf::ElfSymbolEntry> symbols;
    std::string ignored;
    // A table that cannot be read adds no names, and the caller goes on with the other sections.
    if (!elf.readSymbols(table, &symbols, &ignored))
        return;
    for (const vxelf::ElfSymbolEntry& symbol : symbols) {
        // An undefined entry is a reference the module wants resolved elsewhere, so counting it
        // would report a missing entry as defined. The type test drops section, file and untyped
        // symbols.
        if (symbol.name.empty() || symbol.shndx == vxelf::kShnUndef ||
            (symbol.type != vxelf::kSttFunc && symbol.type != vxelf::kSttObject))
            continue;
        // Protected symbols pass as visible, since other objects can still bind to them; hidden
        // and internal ones cannot be reached from outside, whatever their binding.
        const bool visible = (symbol.bind == vxelf::kStbGlobal || symbol.bind == vxelf::kStbWeak) &&
                             symbol.visibility != vxelf::kStvHidden &&
                             symbol.visibility != vxelf::kStvInternal;
        // With a null local, as for .dynsym, symbols that are not visible are dropped.
        if (visible)
            exported.push_back(symbol.name);
        else if (local != nullptr)
            local->push_back(symbol.name);
    }
}

// Collects the library names and run paths of the dynamic section at index. The entries hold
// offsets, not text, so each wanted one is looked up in the string table that the section's link
// field names. The link comes from the file and is therefore checked against the section count
// before it is used as an index; a bad one leaves the lists as they were.
void dynamicOf(const vxelf::ElfFile& elf, std::uint32_t index, ModuleFile& file) {
    const std::vector<vxelf::ElfSectionHeader>& sections = elf.sections();
    const std::uint32_t link = sections[index].link;
    if (link >= sections.size() || sections[link].type != vxelf::kShtStrtab)
        return;
    for (const vxelf::ElfDynamicEntry& entry : elf.dynamicEntries(index)) {
        if (entry.tag != vxelf::kDtNeeded && entry.tag != vxelf::kDtRunpath &&
            entry.tag != vxelf::kDtRpath)
            continue;
        std::string text;
        // An offset without a readable string is skipped, and the remaining entries are still
        // read.
        if (elf.stringAt(sections[link], entry.value, &text))
            (entry.tag == vxelf::kDtNeeded ? file.needed : file.runPaths).push_back(text);
    }
}

} // namespace

// Everything here is fixed when vokctl is compiled, so the result describes this build and not the
// processor it runs on: a 32-bit x86 build on a 64-bit machine answers ELF32 and EM_386.
ElfKind hostElfKind() {
    ElfKind kind;
    kind.bits = sizeof(void*) == 8 ? 64 : 32;
    kind.bigEndian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;
#if defined(__x86_64__)
    kind.machine = EM_X86_64;
#elif defined(__i386__)
    kind.machine = EM_386;
#elif defined(__powerpc64__)
    // The 64-bit test has to come before the plain PowerPC one, because compilers for 64-bit
    // PowerPC define __powerpc__ too.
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
        // An unlisted machine keeps its number, so two different kinds never read alike in a
        // message: 22 gives "machine 22".
        machine = "machine " + std::to_string(kind.machine);
        break;
    }
    return "ELF" + std::to_string(kind.bits) +
           (kind.bigEndian ? " big-endian " : " little-endian ") + machine;
}

bool readModuleFile(const std::string& hostPath, bool full, ModuleFile& file,
                    std::string& problem) {
    // Opening a named pipe would wait for a writer: only a regular file is
    // read. A missing one is left to the open, which says why.
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(hostPath, error);
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        problem = "is not a regular file";
        return false;
    }
    // Cleared so that an error left by an earlier call is not reported as this one's; if the open
    // fails without setting errno, the general text is used.
    errno = 0;
    std::ifstream in(hostPath, std::ios::binary);
    if (!in) {
        problem = errno != 0 ? std::strerror(errno) : "cannot be read";
        return false;
    }
    std::vector<unsigned char> bytes;
    if (full) {
        // The section table and the tables it points to may lie anywhere in the file, so a full
        // read takes all of it.
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } else {
        // 64 bytes hold the whole ELF64 header, the larger of the two classes. A shorter file is
        // then cut to what was really read, so that the size test below sees its true length.
        bytes.resize(64);
        in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        bytes.resize(static_cast<std::size_t>(in.gcount()));
    }
    vxelf::ElfFile elf(bytes.data(), bytes.size());
    std::string why;
    // 20 bytes are the least that reach the end of e_machine, which takes bytes 18 and 19 in both
    // classes; the read at offset 18 below relies on this.
    if (bytes.size() < 20 || !elf.readIdentification(&why) ||
        (elf.elfClass() != vxelf::kElfClass32 && elf.elfClass() != vxelf::kElfClass64) ||
        (elf.elfData() != vxelf::kElfDataLsb && elf.elfData() != vxelf::kElfDataMsb)) {
        problem = "is not an ELF file";
        return false;
    }
    // Replaced only once the file is known to be ELF: a failed call leaves the caller's value
    // alone, and a successful one carries over no names from an earlier read.
    file = ModuleFile();
    file.kind.bits = elf.bits();
    file.kind.bigEndian = elf.bigEndian();
    file.kind.machine = static_cast<unsigned>(elf.read(18, 2));
    // A file whose section table cannot be read has nothing more to say.
    if (!full || !elf.readHeader(&why) || !elf.readSections(&why))
        return true;
    const std::vector<vxelf::ElfSectionHeader>& sections = elf.sections();
    // A relocatable object (a module's target form) has no dynamic symbols:
    // the target loader exports the visible definitions of its symbol table.
    const bool relocatable = elf.type() == vxelf::kEtRel;
    // Section 0 is the reserved null entry of every section table.
    for (std::uint32_t i = 1; i < sections.size(); ++i) {
        if (sections[i].type == vxelf::kShtDynsym) {
            symbolsOf(elf, i, file.exported, nullptr);
        } else if (sections[i].type == vxelf::kShtSymtab) {
            // In a linked module .dynsym decides what is exported, so the visible names of .symtab
            // are thrown away here and the others go to local. In a relocatable object the visible
            // ones are the exports.
            std::vector<std::string> ignored;
            symbolsOf(elf, i, relocatable ? file.exported : ignored, &file.local);
        } else if (sections[i].type == vxelf::kShtDynamic) {
            dynamicOf(elf, i, file);
        }
    }
    return true;
}

} // namespace vokctl
