//===- ElfBuilder.h - Small PowerPC relocatable objects for tests ---------===//
//
// Writes a 32-bit big-endian ELF relocatable object (EM_PPC) from a list of
// sections, symbols, relocations and groups, laid out as an assembler lays
// it out: header, section contents, then the section headers. The symbol
// table, its string table and the section name table are added last.
// Tests then damage single fields through the offsets it reports.
//===----------------------------------------------------------------------===//
#ifndef VOK_TESTS_PLATFORM_ELFBUILDER_H
#define VOK_TESTS_PLATFORM_ELFBUILDER_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace elftest {

struct Section {
    std::string name;
    std::uint32_t type = 1;    // SHT_PROGBITS
    std::uint32_t flags = 0x2; // SHF_ALLOC
    std::vector<unsigned char> bytes;
    std::uint32_t size = 0; // for SHT_NOBITS; otherwise bytes.size()
    std::uint32_t align = 4;
    std::uint32_t link = 0;
    std::uint32_t info = 0;
};

struct Symbol {
    std::string name;
    std::uint32_t value = 0;
    std::uint32_t size = 0;
    std::uint8_t bind = 1; // STB_GLOBAL
    std::uint8_t type = 0;
    std::uint16_t shndx = 0;     // a section index (1 is the first added section)
    std::uint8_t visibility = 0; // STV_DEFAULT
};

struct Rela {
    std::uint32_t section; // the patched section's index
    std::uint32_t offset;
    std::uint32_t type;
    std::uint32_t symbol; // index into the symbols, 1 for the first added
    std::int32_t addend = 0;
};

struct Group {
    std::uint32_t signature; // a symbol index
    std::vector<std::uint32_t> members;
};

class Builder {
public:
    /// Adds a section; returns its index (the first is 1).
    std::uint32_t section(Section s) {
        m_sections.push_back(std::move(s));
        return static_cast<std::uint32_t>(m_sections.size());
    }
    /// Adds a symbol; returns its index (the first is 1). Locals must come first.
    std::uint32_t symbol(Symbol s) {
        m_symbols.push_back(std::move(s));
        return static_cast<std::uint32_t>(m_symbols.size());
    }
    void rela(Rela r) { m_relas.push_back(r); }
    void group(Group g) { m_groups.push_back(std::move(g)); }
    std::uint16_t machine = 20;

    /// The object's bytes.
    std::vector<unsigned char> build() {
        std::vector<Section> all = m_sections;
        const std::uint32_t userCount = static_cast<std::uint32_t>(all.size());
        // Groups, then one .rela section per patched section.
        const std::uint32_t symtabIndex =
            userCount + static_cast<std::uint32_t>(m_groups.size()) + relaTargets().size() + 1;
        for (const Group& g : m_groups) {
            Section s{".group", 17, 0, {}, 0, 4};
            put32(s.bytes, 1);
            for (std::uint32_t m : g.members)
                put32(s.bytes, m);
            s.link = symtabIndex;
            s.info = g.signature;
            all.push_back(s);
        }
        for (std::uint32_t target : relaTargets()) {
            Section s{".rela" + m_sections[target - 1].name, 4, 0, {}, 0, 4};
            for (const Rela& r : m_relas) {
                if (r.section != target)
                    continue;
                put32(s.bytes, r.offset);
                put32(s.bytes, (r.symbol << 8) | r.type);
                put32(s.bytes, static_cast<std::uint32_t>(r.addend));
            }
            s.link = symtabIndex;
            s.info = target;
            all.push_back(s);
        }
        Section strtab{".strtab", 3, 0, {0}, 0, 1};
        Section symtab{".symtab", 2, 0, {}, 0, 4};
        symtab.bytes.assign(16, 0);
        std::uint32_t firstGlobal = 1;
        for (const Symbol& sym : m_symbols) {
            put32(symtab.bytes, addString(strtab.bytes, sym.name));
            put32(symtab.bytes, sym.value);
            put32(symtab.bytes, sym.size);
            symtab.bytes.push_back(static_cast<unsigned char>((sym.bind << 4) | sym.type));
            symtab.bytes.push_back(sym.visibility);
            symtab.bytes.push_back(static_cast<unsigned char>(sym.shndx >> 8));
            symtab.bytes.push_back(static_cast<unsigned char>(sym.shndx));
            if (sym.bind == 0)
                ++firstGlobal;
        }
        symtab.link = symtabIndex + 1;
        symtab.info = firstGlobal;
        all.push_back(symtab);
        all.push_back(strtab);
        Section shstrtab{".shstrtab", 3, 0, {0}, 0, 1};
        std::vector<std::uint32_t> names;
        for (const Section& s : all)
            names.push_back(addString(shstrtab.bytes, s.name));
        names.push_back(addString(shstrtab.bytes, shstrtab.name));
        all.push_back(shstrtab);

        std::vector<unsigned char> out(52, 0);
        std::vector<std::uint32_t> offsets;
        for (const Section& s : all) {
            while (out.size() % 4 != 0)
                out.push_back(0);
            offsets.push_back(static_cast<std::uint32_t>(out.size()));
            if (s.type != 8)
                out.insert(out.end(), s.bytes.begin(), s.bytes.end());
        }
        while (out.size() % 4 != 0)
            out.push_back(0);
        const std::uint32_t shoff = static_cast<std::uint32_t>(out.size());
        out.resize(out.size() + 40, 0); // the null section
        for (std::size_t i = 0; i < all.size(); ++i) {
            const Section& s = all[i];
            sectionHeaderOffset.push_back(static_cast<std::uint32_t>(out.size()));
            put32(out, names[i]);
            put32(out, s.type);
            put32(out, s.flags);
            put32(out, 0);
            put32(out, offsets[i]);
            put32(out, s.type == 8 ? s.size : static_cast<std::uint32_t>(s.bytes.size()));
            put32(out, s.link);
            put32(out, s.info);
            put32(out, s.align);
            put32(out, s.type == 2 ? 16 : s.type == 4 ? 12 : 0);
        }
        const unsigned char ident[16] = {0x7f, 'E', 'L', 'F', 1, 2, 1};
        std::copy(ident, ident + 16, out.begin());
        set16(out, 16, 1);
        set16(out, 18, machine);
        set32(out, 20, 1);
        set32(out, 32, shoff);
        set16(out, 40, 52);
        set16(out, 46, 40);
        set16(out, 48, static_cast<std::uint16_t>(all.size() + 1));
        set16(out, 50, static_cast<std::uint16_t>(all.size()));
        symtabOffset = offsets[symtabIndex - 1];
        relaOffset = relaTargets().empty() ? 0 : offsets[userCount + m_groups.size()];
        shoffValue = shoff;
        return out;
    }

    // Filled by build(): where things landed in the file.
    std::vector<std::uint32_t> sectionHeaderOffset; ///< per section index - 1
    std::uint32_t symtabOffset = 0;
    std::uint32_t relaOffset = 0; ///< the first .rela section's content
    std::uint32_t shoffValue = 0;

    static void set32(std::vector<unsigned char>& b, std::size_t at, std::uint32_t v) {
        b[at] = static_cast<unsigned char>(v >> 24);
        b[at + 1] = static_cast<unsigned char>(v >> 16);
        b[at + 2] = static_cast<unsigned char>(v >> 8);
        b[at + 3] = static_cast<unsigned char>(v);
    }
    static void set16(std::vector<unsigned char>& b, std::size_t at, std::uint16_t v) {
        b[at] = static_cast<unsigned char>(v >> 8);
        b[at + 1] = static_cast<unsigned char>(v);
    }

private:
    std::vector<std::uint32_t> relaTargets() const {
        std::vector<std::uint32_t> targets;
        for (const Rela& r : m_relas)
            if (std::find(targets.begin(), targets.end(), r.section) == targets.end())
                targets.push_back(r.section);
        return targets;
    }
    static void put32(std::vector<unsigned char>& b, std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            b.push_back(static_cast<unsigned char>(v >> shift));
    }
    static std::uint32_t addString(std::vector<unsigned char>& table, const std::string& s) {
        if (s.empty())
            return 0;
        const std::uint32_t at = static_cast<std::uint32_t>(table.size());
        table.insert(table.end(), s.begin(), s.end());
        table.push_back(0);
        return at;
    }

    std::vector<Section> m_sections;
    std::vector<Symbol> m_symbols;
    std::vector<Rela> m_relas;
    std::vector<Group> m_groups;
};

} // namespace elftest

#endif // VOK_TESTS_PLATFORM_ELFBUILDER_H
