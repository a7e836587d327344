//===- ElfBuilder.h - Small ELF objects for tests -------------------------===//
//
// Writes an ELF object from a list of sections, symbols, relocations and
// groups, laid out as an assembler lays it out: header, section contents,
// then the section headers. The symbol table, its string table and the
// section name table are added last. By default a 32-bit big-endian PowerPC
// relocatable object (ET_REL, EM_PPC); bits, bigEndian, type and machine
// choose another kind. Tests then damage single fields through the offsets
// it reports.
//===----------------------------------------------------------------------===//
#ifndef VOK_TESTS_PLATFORM_ELFBUILDER_H
#define VOK_TESTS_PLATFORM_ELFBUILDER_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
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
    std::uint16_t type = 1; // ET_REL
    unsigned bits = 32;
    bool bigEndian = true;

    /// The values as fields of size bytes each, in the object's byte order
    /// (size 0: the class's word, 4 or 8 bytes).
    std::vector<unsigned char> encode(std::initializer_list<std::uint64_t> values,
                                      unsigned size = 0) const {
        std::vector<unsigned char> out;
        for (std::uint64_t v : values)
            put(out, v, size == 0 ? word() : size);
        return out;
    }

    /// The object's bytes.
    std::vector<unsigned char> build() {
        const bool wide = bits == 64;
        std::vector<Section> all = m_sections;
        const std::uint32_t userCount = static_cast<std::uint32_t>(all.size());
        // Groups, then one .rela section per patched section.
        const std::uint32_t symtabIndex =
            userCount + static_cast<std::uint32_t>(m_groups.size()) + relaTargets().size() + 1;
        for (const Group& g : m_groups) {
            Section s{".group", 17, 0, {}, 0, 4};
            put(s.bytes, 1, 4);
            for (std::uint32_t m : g.members)
                put(s.bytes, m, 4);
            s.link = symtabIndex;
            s.info = g.signature;
            all.push_back(s);
        }
        for (std::uint32_t target : relaTargets()) {
            Section s{".rela" + m_sections[target - 1].name, 4, 0, {}, 0, wide ? 8u : 4u};
            for (const Rela& r : m_relas) {
                if (r.section != target)
                    continue;
                put(s.bytes, r.offset, word());
                put(s.bytes,
                    wide ? (std::uint64_t{r.symbol} << 32) | r.type : (r.symbol << 8) | r.type,
                    word());
                put(s.bytes, static_cast<std::uint64_t>(static_cast<std::int64_t>(r.addend)),
                    word());
            }
            s.link = symtabIndex;
            s.info = target;
            all.push_back(s);
        }
        Section strtab{".strtab", 3, 0, {0}, 0, 1};
        Section symtab{".symtab", 2, 0, {}, 0, wide ? 8u : 4u};
        symtab.bytes.assign(symbolSize(), 0);
        std::uint32_t firstGlobal = 1;
        for (const Symbol& sym : m_symbols) {
            const std::uint32_t name = addString(strtab.bytes, sym.name);
            const unsigned char info = static_cast<unsigned char>((sym.bind << 4) | sym.type);
            put(symtab.bytes, name, 4);
            if (wide) {
                symtab.bytes.push_back(info);
                symtab.bytes.push_back(sym.visibility);
                put(symtab.bytes, sym.shndx, 2);
                put(symtab.bytes, sym.value, 8);
                put(symtab.bytes, sym.size, 8);
            } else {
                put(symtab.bytes, sym.value, 4);
                put(symtab.bytes, sym.size, 4);
                symtab.bytes.push_back(info);
                symtab.bytes.push_back(sym.visibility);
                put(symtab.bytes, sym.shndx, 2);
            }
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

        const std::size_t headerSize = wide ? 64 : 52;
        std::vector<unsigned char> out(headerSize, 0);
        std::vector<std::uint32_t> offsets;
        for (const Section& s : all) {
            while (out.size() % 4 != 0)
                out.push_back(0);
            offsets.push_back(static_cast<std::uint32_t>(out.size()));
            if (s.type != 8)
                out.insert(out.end(), s.bytes.begin(), s.bytes.end());
        }
        while (out.size() % (wide ? 8 : 4) != 0)
            out.push_back(0);
        const std::uint32_t shoff = static_cast<std::uint32_t>(out.size());
        out.resize(out.size() + sectionHeaderSize(), 0); // the null section
        for (std::size_t i = 0; i < all.size(); ++i) {
            const Section& s = all[i];
            const std::uint64_t size = s.type == 8 ? s.size : s.bytes.size();
            const std::uint64_t entrySize = s.type == 2   ? symbolSize()
                                            : s.type == 4 ? 3 * word()
                                                          : 0;
            sectionHeaderOffset.push_back(static_cast<std::uint32_t>(out.size()));
            put(out, names[i], 4);
            put(out, s.type, 4);
            put(out, s.flags, word());
            put(out, 0, word());
            put(out, offsets[i], word());
            put(out, size, word());
            put(out, s.link, 4);
            put(out, s.info, 4);
            put(out, s.align, word());
            put(out, entrySize, word());
        }
        const unsigned char ident[16] = {0x7f,
                                         'E',
                                         'L',
                                         'F',
                                         static_cast<unsigned char>(wide ? 2 : 1),
                                         static_cast<unsigned char>(bigEndian ? 2 : 1),
                                         1};
        std::copy(ident, ident + 16, out.begin());
        setField(out, 16, type, 2);
        setField(out, 18, machine, 2);
        setField(out, 20, 1, 4);
        setField(out, wide ? 40 : 32, shoff, word());
        setField(out, wide ? 52 : 40, headerSize, 2);
        setField(out, wide ? 58 : 46, sectionHeaderSize(), 2);
        setField(out, wide ? 60 : 48, all.size() + 1, 2);
        setField(out, wide ? 62 : 50, all.size(), 2);
        symtabOffset = offsets[symtabIndex - 1];
        relaOffset = relaTargets().empty() ? 0 : offsets[userCount + m_groups.size()];
        shoffValue = shoff;
        return out;
    }

    /// Writes v as a field of size bytes at at, in the object's byte order.
    void setField(std::vector<unsigned char>& b, std::size_t at, std::uint64_t v,
                  unsigned size) const {
        for (unsigned i = 0; i < size; ++i) {
            const unsigned shift = 8 * (bigEndian ? size - 1 - i : i);
            b[at + i] = static_cast<unsigned char>(v >> shift);
        }
    }
    unsigned word() const { return bits == 64 ? 8 : 4; }
    unsigned symbolSize() const { return bits == 64 ? 24 : 16; }
    unsigned sectionHeaderSize() const { return bits == 64 ? 64 : 40; }

    // Filled by build(): where things landed in the file.
    std::vector<std::uint32_t> sectionHeaderOffset; ///< per section index - 1
    std::uint32_t symtabOffset = 0;
    std::uint32_t relaOffset = 0; ///< the first .rela section's content
    std::uint32_t shoffValue = 0;

    /// Big-endian writes, for damaging the default kind of object.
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
    void put(std::vector<unsigned char>& b, std::uint64_t v, unsigned size) const {
        b.resize(b.size() + size);
        setField(b, b.size() - size, v, size);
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
