//===- ElfFileTest.cpp - Reading the headers and sections of any ELF file -===//
//
// The same small object, written in each class and byte order, is read
// back field by field; each damaged copy is refused with its reason, and
// every cut of it is refused without a read past its end. Runs on hosts of
// either byte order.
//===----------------------------------------------------------------------===//

#include "CaseName.h"
#include "ElfBuilder.h"

#include <ElfFile.h>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using elftest::Builder;

// Checks that vxelf::ElfFile reads back what an in-memory builder wrote, for ELF32 and ELF64 in
// both byte orders, and that it refuses damaged input with the expected message. makeSample()
// builds the object for a kind and keeps the builder beside the bytes, so that a test can
// overwrite a field at its known offset. readAll() then runs the three reading steps in order.
// Symbols and dynamic entries are read only after those steps have succeeded. Several expected
// section indices are fixed numbers, so a section added to the sample shifts them.
struct Kind {
    const char* what;
    unsigned bits;
    bool bigEndian;
};

const Kind kKinds[] = {
    {"ELF32 big-endian", 32, true},
    {"ELF32 little-endian", 32, false},
    {"ELF64 big-endian", 64, true},
    {"ELF64 little-endian", 64, false},
};

// gtest finds this through the argument's namespace and prints a failing parameter with it;
// without it the struct would be shown as raw bytes.
void PrintTo(const Kind& kind, std::ostream* out) {
    *out << kind.what;
}

// The builder stays with the bytes because it holds the class, the byte order and the offsets that
// later overwrites need. Damage goes into the bytes alone, so the builder goes on describing the
// undamaged layout.
struct Sample {
    std::vector<unsigned char> bytes;
    Builder builder;
    // Section header indices as the builder returned them. Index 0 is the null section, so the
    // four given sections get 1 to 4.
    std::uint32_t text = 0, bss = 0, dynstr = 0, dynamic = 0;
};

// A shared object of the kind: .text, .bss, a dynamic section naming a
// library and a run path, and symbols of every binding and visibility.
Sample makeSample(const Kind& kind) {
    Sample s;
    Builder& b = s.builder;
    b.bits = kind.bits;
    b.bigEndian = kind.bigEndian;
    b.type = 3;     // ET_DYN
    b.machine = 62; // any machine will do for the generic view
    s.text = b.section({".text", 1, 0x6, std::vector<unsigned char>(24, 0x90), 0, 16});
    // Gives a size without content. A reader that held this section's range against the file's
    // size would refuse the undamaged sample.
    s.bss = b.section({".bss", 8, 0x3, {}, 0x30000, 32});
    std::vector<unsigned char> strings = {0};
    // Each string is copied with its terminating zero. After the leading zero byte the first
    // string starts at offset 1 and takes 14 + 1 bytes, so the second starts at 16; the dynamic
    // entries below use these two offsets, and a changed string moves them.
    for (const char* text : {"libneeded.so.1", "$ORIGIN/lib"})
        strings.insert(strings.end(), text, text + std::string(text).size() + 1);
    s.dynstr = b.section({".dynstr", 3, 0x2, strings, 0, 1});
    // The numbers are pairs of tag and value. The pair after the null tag has a valid tag again,
    // so a reader that ran on past the end marker would return more than two entries.
    s.dynamic = b.section({".dynamic", 6, 0x3,
                           b.encode({1, 1, 29, 16, 0, 0, 1, 99}), // NEEDED, RUNPATH, NULL, ignored
                           0, 8, s.dynstr});
    // ELF wants local symbols ahead of the others in a symbol table, so this one has to stay
    // first.
    b.symbol({"local", 4, 0, 0, 2, static_cast<std::uint16_t>(s.text)});
    b.symbol({"entry", 8, 16, 1, 2, static_cast<std::uint16_t>(s.text)});
    b.symbol({"weakData", 0x20, 0x10, 2, 1, static_cast<std::uint16_t>(s.bss), 2});
    b.symbol({"outside", 0, 0, 1, 0, 0});
    // The top bit of the 32-bit value is set: a reader that widened it as a signed number would
    // not give back 0xfffffff0.
    b.symbol({"absolute", 0xfffffff0u, 0, 1, 0, 0xfff1, 3});
    s.bytes = b.build();
    return s;
}

bool readAll(vxelf::ElfFile& file, std::string* why) {
    // Each step relies on the one before it, and && stops at the first failure, so why keeps the
    // message of the step that failed.
    return file.readIdentification(why) && file.readHeader(why) && file.readSections(why);
}

class ElfFileKind : public ::testing::TestWithParam<Kind> {};

TEST_P(ElfFileKind, ReadsHeaderSectionsSymbolsAndDynamicEntries) {
    const Sample s = makeSample(GetParam());
    vxelf::ElfFile file(s.bytes.data(), s.bytes.size());
    std::string why;
    ASSERT_TRUE(readAll(file, &why)) << why;
    EXPECT_EQ(file.bits(), GetParam().bits);
    EXPECT_EQ(file.bigEndian(), GetParam().bigEndian);
    EXPECT_EQ(file.type(), vxelf::kEtDyn);
    EXPECT_EQ(file.machine(), 62u);

    const std::vector<vxelf::ElfSectionHeader>& sections = file.sections();
    ASSERT_EQ(sections.size(), 8u); // null, 4 given, .symtab, .strtab, .shstrtab
    EXPECT_EQ(sections[0].type, vxelf::kShtNull);
    const vxelf::ElfSectionHeader& text = sections[s.text];
    EXPECT_EQ(text.name, ".text");
    EXPECT_EQ(text.type, vxelf::kShtProgbits);
    EXPECT_EQ(text.flags, std::uint64_t{vxelf::kShfAlloc | vxelf::kShfExecinstr});
    EXPECT_EQ(text.size, 24u);
    EXPECT_EQ(text.align, 16u);
    // Follows the offset from the header into the file itself, which shows that it leads to the
    // section's content and not merely that some number was read.
    EXPECT_EQ(s.bytes[text.offset], 0x90);
    const vxelf::ElfSectionHeader& bss = sections[s.bss];
    EXPECT_EQ(bss.type, vxelf::kShtNobits);
    EXPECT_EQ(bss.size, 0x30000u); // larger than the file: it has no content there
    EXPECT_EQ(sections[s.dynamic].link, s.dynstr);
    EXPECT_EQ(sections[5].name, ".symtab");
    EXPECT_EQ(sections[5].entrySize, GetParam().bits == 64 ? 24u : 16u);

    std::vector<vxelf::ElfSymbolEntry> symbols;
    ASSERT_TRUE(file.readSymbols(5, &symbols, &why)) << why;
    // The null symbol at index 0 plus the five given ones, in the order they were given.
    ASSERT_EQ(symbols.size(), 6u);
    EXPECT_EQ(symbols[0].name, "");
    EXPECT_EQ(symbols[1].name, "local");
    EXPECT_EQ(symbols[1].bind, vxelf::kStbLocal);
    EXPECT_EQ(symbols[2].name, "entry");
    EXPECT_EQ(symbols[2].value, 8u);
    EXPECT_EQ(symbols[2].size, 16u);
    EXPECT_EQ(symbols[2].type, vxelf::kSttFunc);
    EXPECT_EQ(symbols[2].shndx, s.text);
    EXPECT_EQ(symbols[3].bind, vxelf::kStbWeak);
    EXPECT_EQ(symbols[3].type, vxelf::kSttObject);
    EXPECT_EQ(symbols[3].visibility, vxelf::kStvHidden);
    EXPECT_EQ(symbols[3].value, 0x20u);
    EXPECT_EQ(symbols[4].shndx, vxelf::kShnUndef);
    EXPECT_EQ(symbols[5].shndx, vxelf::kShnAbs);
    EXPECT_EQ(symbols[5].value, 0xfffffff0u);
    EXPECT_EQ(symbols[5].visibility, vxelf::kStvProtected);

    const std::vector<vxelf::ElfDynamicEntry> entries = file.dynamicEntries(s.dynamic);
    ASSERT_EQ(entries.size(), 2u); // up to DT_NULL
    EXPECT_EQ(entries[0].tag, vxelf::kDtNeeded);
    EXPECT_EQ(entries[1].tag, vxelf::kDtRunpath);
    std::string needed, runPath;
    EXPECT_TRUE(file.stringAt(sections[s.dynstr], entries[0].value, &needed));
    EXPECT_TRUE(file.stringAt(sections[s.dynstr], entries[1].value, &runPath));
    EXPECT_EQ(needed, "libneeded.so.1");
    EXPECT_EQ(runPath, "$ORIGIN/lib");
    std::string none;
    // The table is 1 + 15 + 12 = 28 bytes long, so offset 28 is the first one outside it and has
    // to be refused.
    EXPECT_FALSE(file.stringAt(sections[s.dynstr], sections[s.dynstr].size, &none));
}

// More sections than the header's 16-bit fields hold: the count and the
// name table's index are in the null section's header.
TEST_P(ElfFileKind, ReadsExtendedSectionNumberingFromTheNullSection) {
    const Sample s = makeSample(GetParam());
    const Builder& b = s.builder;
    const bool wide = b.bits == 64;
    std::vector<unsigned char> bytes = s.bytes;
    b.setField(bytes, wide ? 60 : 48, 0, 2);                             // e_shnum
    b.setField(bytes, wide ? 62 : 50, 0xffff, 2);                        // e_shstrndx: SHN_XINDEX
    // The null section's header is the first in the table, so it starts at shoffValue itself;
    // setSectionField() cannot reach it, as it counts from the first given section. The values 8
    // and 7 are the real section count and the index of .shstrtab, so the file must read as it did
    // before.
    b.setField(bytes, b.shoffValue + (wide ? 0x20 : 0x14), 8, b.word()); // sh_size
    b.setField(bytes, b.shoffValue + (wide ? 0x28 : 0x18), 7, 4);        // sh_link
    vxelf::ElfFile file(bytes.data(), bytes.size());
    std::string why;
    ASSERT_TRUE(readAll(file, &why)) << why;
    EXPECT_TRUE(file.extendedNumbering());
    ASSERT_EQ(file.sections().size(), 8u);
    EXPECT_EQ(file.sections()[s.dynamic].name, ".dynamic");
    // A count there that the file does not hold is refused like any other.
    b.setField(bytes, b.shoffValue + (wide ? 0x20 : 0x14), 0x10000, b.word());
    // Even with ELF32's 40-byte headers, 0x10000 of them would take 2,621,440 bytes, far more than
    // the sample has.
    vxelf::ElfFile larger(bytes.data(), bytes.size());
    EXPECT_FALSE(readAll(larger, &why));
    EXPECT_EQ(why, "section headers lie beyond the end of the file");

    vxelf::ElfFile plain(s.bytes.data(), s.bytes.size());
    ASSERT_TRUE(readAll(plain, &why)) << why;
    EXPECT_FALSE(plain.extendedNumbering());
}

TEST_P(ElfFileKind, EveryCutOfTheFileIsRefusedWithoutReadingPastIt) {
    const Sample s = makeSample(GetParam());
    // Starts at 0, where the vector's data pointer may be null: the length has to be checked
    // before the first byte is touched.
    for (std::size_t size = 0; size < s.bytes.size(); ++size) {
        // A copy of exactly size bytes, so that a read past it is a heap overflow.
        const std::vector<unsigned char> cut(s.bytes.begin(), s.bytes.begin() + size);
        vxelf::ElfFile file(cut.data(), cut.size());
        std::string why;
        // The section headers come last, so every cut reaches into them.
        EXPECT_FALSE(readAll(file, &why)) << size;
        EXPECT_FALSE(why.empty()) << size;
    }
}

// gtest combines suites and instantiations when it starts, so the ElfFileKind test further down
// also runs for these kinds. Test names may not hold the spaces and hyphens of the descriptions,
// hence caseName().
INSTANTIATE_TEST_SUITE_P(Kinds, ElfFileKind, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return platformtest::caseName(info.param.what); });

// A damage to one field, through the builder's offsets and the kind's layout.
struct Damage {
    const char* what;
    // Gets the bytes to change and the sample for its offsets. One function serves all four kinds,
    // so it has to pick offsets and widths by the builder's class.
    std::function<void(std::vector<unsigned char>&, const Sample&)> apply;
    // The exact message expected, or null where the message depends on the class and the test
    // composes it.
    const char* reason;
};

// The field of section header index (1 is the first given section) at the
// offset that field has in ELF32 (at32) or ELF64 (at64).
void setSectionField(std::vector<unsigned char>& b, const Sample& s, std::uint32_t index,
                     std::size_t at32, std::size_t at64, std::uint64_t value) {
    const Builder& builder = s.builder;
    const bool wide = builder.bits == 64;
    // The fields at these ELF32 offsets (name, type, link and info) are 4 bytes wide in both
    // classes; the others grow to 8 bytes in ELF64. A wrong width would spill into the next field
    // or leave half of the old value.
    const unsigned size =
        (at32 == 0 || at32 == 4 || at32 == 0x18 || at32 == 0x1c) ? 4 : builder.word();
    // The builder's list leaves out the null section, hence index - 1; index 0 must not be passed.
    builder.setField(b, builder.sectionHeaderOffset[index - 1] + (wide ? at64 : at32), value, size);
}

// Rows sit right at a limit where there is one: the header is cut to 63 or 51 bytes, one short of
// a full 64 or 52, and name table index 8 is the first past a table of 8. Where a row chooses by
// class, the ELF64 value comes first.
const Damage kDamages[] = {
    {"class 3", [](auto& b, auto&) { b[4] = 3; }, "unknown ELF class 3"},
    {"byte order 0", [](auto& b, auto&) { b[5] = 0; }, "unknown ELF byte order 0"},
    {"header cut short", [](auto& b, const Sample& s) { b.resize(s.builder.bits == 64 ? 63 : 51); },
     "truncated ELF header"},
    {"version 2", [](auto& b, const Sample& s) { s.builder.setField(b, 20, 2, 4); },
     "unknown ELF version"},
    {"identification version 0", [](auto& b, auto&) { b[6] = 0; }, "unknown ELF version"},
    {"no section headers",
     [](auto& b, const Sample& s) { s.builder.setField(b, s.builder.bits == 64 ? 60 : 48, 0, 2); },
     "the object has no section headers"},
    {"section header size of the other class",
     [](auto& b, const Sample& s) {
         // Writes the size that is right for the other class, 40 into an ELF64 file and 64 into an
         // ELF32 one.
         s.builder.setField(b, s.builder.bits == 64 ? 58 : 46, s.builder.bits == 64 ? 40 : 64, 2);
     },
     nullptr},
    {"section table offset past the end",
     [](auto& b, const Sample& s) {
         // The table ends where the file ends, so moving its start by 8 puts its last 8 bytes
         // outside.
         s.builder.setField(b, s.builder.bits == 64 ? 40 : 32, s.builder.shoffValue + 8,
                            s.builder.word());
     },
     "section headers lie beyond the end of the file"},
    {"section table offset that wraps",
     [](auto& b, const Sample& s) {
         // An end computed as offset plus table size would wrap to a small number and seem to fit:
         // in ELF32 0xfffffff8 + 8 * 40 gives 312 in 32 bits, and in ELF64 the sum with 8 * 64
         // gives 503.
         s.builder.setField(b, s.builder.bits == 64 ? 40 : 32,
                            s.builder.bits == 64 ? ~std::uint64_t{0} - 8 : 0xfffffff8u,
                            s.builder.word());
     },
     "section headers lie beyond the end of the file"},
    {"name table index 0",
     [](auto& b, const Sample& s) { s.builder.setField(b, s.builder.bits == 64 ? 62 : 50, 0, 2); },
     "section name table 0 of 8"},
    {"name table index past the table",
     [](auto& b, const Sample& s) { s.builder.setField(b, s.builder.bits == 64 ? 62 : 50, 8, 2); },
     "section name table 8 of 8"},
    {"name table that is not a string table",
     [](auto& b, const Sample& s) { s.builder.setField(b, s.builder.bits == 64 ? 62 : 50, 1, 2); },
     "section name table 1 is not a string table"},
    {"section offset past the end",
     [](auto& b, const Sample& s) { setSectionField(b, s, 1, 0x10, 0x18, b.size() + 1); },
     "section 1 lies beyond the end of the file"},
    {"section size past the end",
     [](auto& b, const Sample& s) { setSectionField(b, s, 1, 0x14, 0x20, b.size()); },
     "section 1 lies beyond the end of the file"},
    {"section offset and size that wrap",
     [](auto& b, const Sample& s) {
         const bool wide = s.builder.bits == 64;
         // The offset is 0x10 below the wrap and the size is 0x20, so their sum in the class's own
         // width is 0x10, which lies inside the file. Only a check that allows for the wrap
         // refuses it.
         setSectionField(b, s, 1, 0x10, 0x18, wide ? ~std::uint64_t{0} - 0xf : 0xfffffff0u);
         setSectionField(b, s, 1, 0x14, 0x20, 0x20);
     },
     "section 1 lies beyond the end of the file"},
    {"section name past the name table",
     [](auto& b, const Sample& s) { setSectionField(b, s, 2, 0, 0, 0x7fff); },
     "section 2 has a name outside the section name table"},
};

struct DamageCase {
    Kind kind;
    Damage damage;
};

void PrintTo(const DamageCase& c, std::ostream* out) {
    *out << c.kind.what << ", " << c.damage.what;
}

std::vector<DamageCase> damageCases() {
    std::vector<DamageCase> cases;
    // Pairs each of the 4 kinds with each of the 16 damages, which makes 64 cases.
    for (const Kind& kind : kKinds)
        for (const Damage& damage : kDamages)
            cases.push_back({kind, damage});
    return cases;
}

class ElfFileRefusal : public ::testing::TestWithParam<DamageCase> {};

TEST_P(ElfFileRefusal, RefusesADamagedFileWithItsReason) {
    const DamageCase& c = GetParam();
    Sample s = makeSample(c.kind);
    // The first argument is a part of the second, so a damage sees its own changes in s.bytes; the
    // table's functions take their offsets from s.builder, which stays as it was.
    c.damage.apply(s.bytes, s);
    vxelf::ElfFile file(s.bytes.data(), s.bytes.size());
    std::string why;
    EXPECT_FALSE(readAll(file, &why)) << c.damage.what;
    // For the row without a text, ELF64 expects "section header size 40 instead of 64" and ELF32
    // the same with the numbers exchanged.
    const std::string reason =
        c.damage.reason != nullptr
            ? c.damage.reason
            : "section header size " + std::to_string(c.kind.bits == 64 ? 40 : 64) +
                  " instead of " + std::to_string(c.kind.bits == 64 ? 64 : 40);
    EXPECT_EQ(why, reason) << c.damage.what;
}

INSTANTIATE_TEST_SUITE_P(Damages, ElfFileRefusal, ::testing::ValuesIn(damageCases()),
                         [](const auto& info) {
                             // Neither part is unique alone, since each kind and each damage
                             // occurs in several cases, and gtest requires distinct names.
                             return platformtest::caseName(info.param.kind.what) + "_" +
                                    platformtest::caseName(info.param.damage.what);
                         });

// The symbol table's own checks, for every kind.
TEST_P(ElfFileKind, ASymbolTableIsRefusedWhereItsEntriesOrNamesDoNotFit) {
    const Sample s = makeSample(GetParam());
    const std::uint32_t symtab = 5;
    struct TableDamage {
        const char* what;
        std::size_t at32, at64; // the section header field
        std::uint64_t value;
        const char* reason;
    };
    // None of these stops readAll(): a size of 7 still lies inside the file, and links are first
    // looked at by readSymbols(). 7 is a multiple of neither 16 nor 24, 99 is past the 8 sections,
    // and 1 is .text.
    const TableDamage damages[] = {
        {"size not a multiple of an entry", 0x14, 0x20, 7,
         "symbol table .symtab has a size that is not a multiple of "},
        {"link to no section", 0x18, 0x28, 99, "symbol table .symtab links no string table"},
        {"link to a section that is no string table", 0x18, 0x28, 1,
         "symbol table .symtab links no string table"},
    };
    for (const TableDamage& d : damages) {
        std::vector<unsigned char> bytes = s.bytes;
        setSectionField(bytes, s, symtab, d.at32, d.at64, d.value);
        vxelf::ElfFile file(bytes.data(), bytes.size());
        std::string why;
        ASSERT_TRUE(readAll(file, &why)) << why;
        std::vector<vxelf::ElfSymbolEntry> symbols;
        EXPECT_FALSE(file.readSymbols(symtab, &symbols, &why)) << d.what;
        // Compares only the beginning of the message, because the first reason stops in
        // mid-sentence.
        EXPECT_EQ(why.compare(0, std::string(d.reason).size(), d.reason), 0)
            << d.what << ": " << why;
    }
    // A name offset beyond the string table, in the second symbol.
    std::vector<unsigned char> bytes = s.bytes;
    // Symbol 0 is the null symbol, so one entry further on is symbol 1. The name offset is the
    // first field of an entry and 4 bytes wide in both classes.
    s.builder.setField(bytes, s.builder.symtabOffset + s.builder.symbolSize(), 0x7fff, 4);
    vxelf::ElfFile file(bytes.data(), bytes.size());
    std::string why;
    ASSERT_TRUE(readAll(file, &why)) << why;
    std::vector<vxelf::ElfSymbolEntry> symbols;
    EXPECT_FALSE(file.readSymbols(symtab, &symbols, &why));
    EXPECT_EQ(why, "symbol 1 has a name outside its string table");
}

} // namespace
