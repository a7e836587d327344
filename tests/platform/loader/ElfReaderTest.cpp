//===- ElfReaderTest.cpp - Reading a target-form object from bytes --------===//
//
// A small object built in memory is read back; each damaged copy of it is
// refused with its reason. Runs on hosts of either byte order.
//===----------------------------------------------------------------------===//

#include "CaseName.h"
#include "ElfBuilder.h"

#include <ElfReader.h>
#include <PpcRelocator.h>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using elftest::Builder;

// Keeps an object's bytes together with the builder that made them, because the builder's reported
// offsets are what the damage functions use to find a field in those bytes.
struct Sample {
    std::vector<unsigned char> bytes;
    Builder builder;
};

// .text with a call and an address load of ext, .data with a pointer, .bss.
Sample makeSample() {
    // The tests below rely on the resulting numbering. Sections 1 to 3 are .text, .data and .bss,
    // 4 and 5 are .rela.text and .rela.data, 6 is .symtab, 7 .strtab and 8 .shstrtab; with the
    // null section that makes 9. Symbols 1 to 3 are f, d and ext, and the null symbol makes 4.
    // Adding or reordering anything here changes the expected messages.
    Sample s;
    Builder& b = s.builder;
    const std::uint32_t text = b.section({".text", 1, 0x6, std::vector<unsigned char>(16, 0)});
    const std::uint32_t data = b.section({".data", 1, 0x3, std::vector<unsigned char>(8, 0)});
    // A section of type 8 has no bytes in the file, so its size of 64 is given separately.
    b.section({".bss", 8, 0x3, {}, 64, 8});
    // f covers all 16 bytes of .text, so raising its value at all pushes it past the end unless
    // its size shrinks too.
    const std::uint32_t f = b.symbol({"f", 0, 16, 1, 2, static_cast<std::uint16_t>(text)});
    const std::uint32_t d = b.symbol({"d", 0, 8, 1, 1, static_cast<std::uint16_t>(data)});
    const std::uint32_t ext = b.symbol({"ext", 0, 0, 1, 0, 0});
    // The two 16-bit relocations patch the low halves of the instruction words at 0 and 4. In
    // big-endian order those halves lie two bytes in, at 2 and 6.
    b.rela({text, 2, vxloader::kRPpcAddr16Ha, ext, 0});
    b.rela({text, 6, vxloader::kRPpcAddr16Lo, ext, 0});
    b.rela({text, 8, vxloader::kRPpcRel24, f, 0});
    // A nonzero addend, so that reading it back shows the field was really decoded.
    b.rela({data, 4, vxloader::kRPpcAddr32, d, 4});
    // build() also fills in the builder's offsets. It appends to sectionHeaderOffset, so each
    // builder is built just once.
    s.bytes = b.build();
    return s;
}

// Reduces a read to one string: the reason when the object is refused, or "read" when it is
// accepted. Tables of refusals and of accepted edge cases can then share one comparison.
std::string readReason(const std::vector<unsigned char>& bytes) {
    vxloader::ElfObject object;
    std::string why;
    if (vxloader::readElfObject(bytes.data(), bytes.size(), &object, &why))
        return "read";
    return why;
}

TEST(ElfReaderTest, ReadsSectionsSymbolsAndRelocationsOfAValidObject) {
    const Sample s = makeSample();
    vxloader::ElfObject object;
    std::string why;
    ASSERT_TRUE(vxloader::readElfObject(s.bytes.data(), s.bytes.size(), &object, &why)) << why;
    // Index 0 is the null section, so the added sections start at 1 and .bss is number 3.
    ASSERT_GE(object.sections.size(), 4u);
    EXPECT_EQ(object.sections[1].name, ".text");
    EXPECT_EQ(object.sections[3].type, vxloader::kShtNobits);
    EXPECT_EQ(object.sections[3].size, 64u);
    EXPECT_EQ(object.sections[3].align, 8u);
    // The three added symbols plus the null symbol at index 0.
    ASSERT_EQ(object.symbols.size(), 4u);
    EXPECT_EQ(object.symbols[3].name, "ext");
    EXPECT_EQ(object.symbols[3].shndx, vxloader::kShnUndef);
    // There is one relocation list for each patched section, in the order in which the builder
    // first met their targets: .text, then .data.
    ASSERT_EQ(object.relocations.size(), 2u);
    EXPECT_EQ(object.relocations[0].target, 1u);
    ASSERT_EQ(object.relocations[0].entries.size(), 3u);
    // Entries keep the order in which they were added, so the call is the third.
    EXPECT_EQ(object.relocations[0].entries[2].type, vxloader::kRPpcRel24);
    EXPECT_EQ(object.relocations[1].entries[0].addend, 4);
    EXPECT_TRUE(vxloader::looksLikeTargetObject(s.bytes.data(), s.bytes.size()));
}

// One table row. The function edits a sample's bytes in place, using the builder's offsets to find
// the field. The reason is compared with the whole result of readReason, so a change to the
// reader's wording must be repeated in the table.
struct Damage {
    const char* what;
    std::function<void(std::vector<unsigned char>&, const Builder&)> apply;
    const char* reason; // a part of the refusal
};

// Overwrites four bytes in big-endian order whatever the host's own order, and keeps the table
// rows short.
void set32(std::vector<unsigned char>& b, std::size_t at, std::uint32_t v) {
    Builder::set32(b, at, v);
}

// Offsets follow the builder's layout. In a section header, flags are at 8, file offset at 16,
// size at 20, info at 28 and alignment at 32. A symbol takes 16 bytes, with its value at 4, size
// at 8 and section index at 14; entry 0 is null, so f starts at 16 and d at 32. A relocation holds
// its offset first, then the symbol index shifted left by 8 and joined with the type.
// sectionHeaderOffset counts from the first added section, so its element 3 is .rela.text.
const Damage kDamages[] = {
    {"cut inside the ELF header", [](auto& b, auto&) { b.resize(30); }, "truncated ELF header"},
    {"64-bit class", [](auto& b, auto&) { b[4] = 2; }, "not a 32-bit ELF object"},
    {"little-endian", [](auto& b, auto&) { b[5] = 1; }, "not a big-endian ELF object"},
    {"x86-64 machine", [](auto& b, auto&) { Builder::set16(b, 18, 62); },
     "not a PowerPC object (machine 62)"},
    {"a shared object", [](auto& b, auto&) { Builder::set16(b, 16, 3); },
     "not a relocatable object (type 3)"},
    {"cut inside the section headers",
     [](auto& b, const Builder& s) { b.resize(s.shoffValue + 100); },
     "section headers lie beyond the end of the file"},
    {"section offset beyond the file",
     [](auto& b, const Builder& s) { set32(b, s.sectionHeaderOffset[0] + 16, 0xfffffff0u); },
     "section 1 lies beyond the end of the file"},
    {"section size beyond the file",
     [](auto& b, const Builder& s) { set32(b, s.sectionHeaderOffset[0] + 20, 0x100000u); },
     "section 1 lies beyond the end of the file"},
    {"alignment not a power of two",
     [](auto& b, const Builder& s) { set32(b, s.sectionHeaderOffset[0] + 32, 12); },
     "section 1 asks for alignment 12"},
    {"symbol in a section that does not exist",
     [](auto& b, const Builder& s) { Builder::set16(b, s.symtabOffset + 16 + 14, 200); },
     "symbol f lies in section 200 of 9"},
    {"relocation naming symbol 99",
     [](auto& b, const Builder& s) { set32(b, s.relaOffset + 4, (99u << 8) | 4); },
     "relocation 0 of .rela.text names symbol 99 of 4"},
    {"relocation outside its section",
     [](auto& b, const Builder& s) { set32(b, s.relaOffset, 15); },
     "relocation 0 of .rela.text at 0xf lies outside .text"},
    {"relocation type the loader does not apply",
     [](auto& b, const Builder& s) { set32(b, s.relaOffset + 4, (3u << 8) | 23); },
     "unsupported relocation type 23 in .rela.text"},
    {"relocation section patching section 50",
     [](auto& b, const Builder& s) { set32(b, s.sectionHeaderOffset[3] + 28, 50); },
     "relocation section .rela.text patches section 50 of 9"},
    // A symbol lies inside its section, by value and size.
    {"symbol 16 MiB past its section",
     [](auto& b, const Builder& s) { set32(b, s.symtabOffset + 16 + 4, 0x01000000); },
     "symbol f (value 0x1000000, size 16) lies outside its section .text of 16 bytes"},
    {"symbol reaching past its section's end",
     [](auto& b, const Builder& s) { set32(b, s.symtabOffset + 16 + 4, 8); },
     "symbol f (value 0x8, size 16) lies outside its section .text of 16 bytes"},
    {"symbol whose value and size wrap 32 bits",
     [](auto& b, const Builder& s) {
         // In 32 bits, 8 + 0xfffffffc wraps round to 4, which would seem to fit in 16 bytes. The
         // reader must compare without that wrap.
         set32(b, s.symtabOffset + 16 + 4, 8);
         set32(b, s.symtabOffset + 16 + 8, 0xfffffffc);
     },
     "symbol f (value 0x8, size 4294967292) lies outside its section .text of 16 bytes"},
    {"symbol past the end of its bss",
     [](auto& b, const Builder& s) {
         // Moves d from .data into .bss, where 60 + 8 = 68 runs past the 64 bytes.
         Builder::set16(b, s.symtabOffset + 32 + 14, 3);
         set32(b, s.symtabOffset + 32 + 4, 60);
     },
     "symbol d (value 0x3c, size 8) lies outside its section .bss of 64 bytes"},
    // A relocation section patches a section that is loaded, or debugging data.
    {"relocation section patching itself",
     [](auto& b, const Builder& s) { set32(b, s.sectionHeaderOffset[3] + 28, 4); },
     "relocation section .rela.text patches itself"},
    {"relocation section patching another relocation section",
     [](auto& b, const Builder& s) { set32(b, s.sectionHeaderOffset[3] + 28, 5); },
     "relocation section .rela.text patches the relocation section .rela.data"},
    {"relocation section patching the symbol table",
     [](auto& b, const Builder& s) { set32(b, s.sectionHeaderOffset[3] + 28, 6); },
     "relocation section .rela.text patches .symtab, which is not loaded"},
    {"relocation section patching code that is not loaded",
     [](auto& b, const Builder& s) { set32(b, s.sectionHeaderOffset[0] + 8, 0x4); },
     "relocation section .rela.text patches .text, which is not loaded"},
    // More sections than the header's fields hold.
    {"extended section numbering",
     [](auto& b, const Builder& s) {
         // With extended numbering, the header's section count is 0 and the real count stands in
         // the size field of the null section header, 20 bytes into it.
         Builder::set16(b, 48, 0);
         set32(b, s.shoffValue + 20, 9);
     },
     "extended section numbering (9 sections) is not supported"},
    {"extended section name table index",
     [](auto& b, const Builder& s) {
         // The index 0xffff says that the real one stands in the null section header's link field,
         // 24 bytes into it. Here that is 8, the true index of .shstrtab.
         Builder::set16(b, 50, 0xffff);
         set32(b, s.shoffValue + 24, 8);
     },
     "extended section numbering (9 sections) is not supported"},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// Damage.
void PrintTo(const Damage& damage, std::ostream* out) {
    *out << damage.what;
}

class ElfReaderRefusal : public ::testing::TestWithParam<Damage> {};

TEST_P(ElfReaderRefusal, RefusesADamagedObjectWithItsReason) {
    // Each row gets a new sample, since applying the damage changes the bytes in place.
    Sample s = makeSample();
    GetParam().apply(s.bytes, s.builder);
    EXPECT_EQ(readReason(s.bytes), GetParam().reason) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(Damages, ElfReaderRefusal, ::testing::ValuesIn(kDamages),
                         platformtest::NameByWhat());

// What an object may legitimately hold at the edges of the rules above.
const Damage kEdges[] = {
    {"a symbol of size 0 at its section's very end (an end marker)",
     [](auto& b, const Builder& s) {
         // 16 + 0 equals the section's size. The end itself is allowed, which an end marker needs.
         set32(b, s.symtabOffset + 16 + 4, 16);
         set32(b, s.symtabOffset + 16 + 8, 0);
     },
     "read"},
    {"a symbol filling the last bytes of its section",
     [](auto& b, const Builder& s) {
         // 12 + 4 = 16 reaches the end exactly.
         set32(b, s.symtabOffset + 16 + 4, 12);
         set32(b, s.symtabOffset + 16 + 8, 4);
     },
     "read"},
    {"a symbol at the end of its bss",
     [](auto& b, const Builder& s) {
         // d keeps its size of 8, so 56 + 8 = 64 just fits; four bytes further on, the refusal
         // table expects an error.
         Builder::set16(b, s.symtabOffset + 32 + 14, 3);
         set32(b, s.symtabOffset + 32 + 4, 56);
     },
     "read"},
    {"an absolute symbol far beyond every section",
     [](auto& b, const Builder& s) {
         // 0xfff1 is the reserved index for absolute symbols. It names no section, so neither the
         // section count nor a section's size limits the symbol.
         Builder::set16(b, s.symtabOffset + 16 + 14, 0xfff1);
         set32(b, s.symtabOffset + 16 + 4, 0x7f000000);
     },
     "read"},
    {"a common symbol, whose value is its alignment",
     [](auto& b, const Builder& s) {
         // 0xfff2 marks a common symbol, which has no section yet. Its value of 16 is not a
         // position and its size of 1 MiB has nothing to fit inside.
         Builder::set16(b, s.symtabOffset + 32 + 14, 0xfff2);
         set32(b, s.symtabOffset + 32 + 4, 16);
         set32(b, s.symtabOffset + 32 + 8, 0x100000);
     },
     "read"},
};

// Runs the same kind of row as the refusals, but with "read" as the expected result, so that a
// check made too strict shows up here.
class ElfReaderEdge : public ::testing::TestWithParam<Damage> {};

TEST_P(ElfReaderEdge, ReadsWhatIsLegitimatelyThere) {
    Sample s = makeSample();
    GetParam().apply(s.bytes, s.builder);
    EXPECT_EQ(readReason(s.bytes), GetParam().reason) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(Edges, ElfReaderEdge, ::testing::ValuesIn(kEdges),
                         platformtest::NameByWhat());

// Debugging data is not loaded: its relocations are read and checked, and
// its symbols lie inside it like any others.
TEST(ElfReaderTest, RelocationsOfDebuggingDataAreReadAndTheirSymbolsChecked) {
    Builder b;
    const std::uint32_t text = b.section({".text", 1, 0x6, std::vector<unsigned char>(16, 0)});
    // The flags are 0, so the section is not loaded. The refusal table shows .text being rejected
    // once it loses its loaded flag, while this section must pass.
    const std::uint32_t info =
        b.section({".debug_info", 1, 0, std::vector<unsigned char>(12, 0), 0, 1});
    const std::uint32_t f = b.symbol({"f", 0, 16, 1, 2, static_cast<std::uint16_t>(text)});
    // The symbol starts at 4 and is 8 long, so it ends exactly at the section's 12 bytes.
    const std::uint32_t unit = b.symbol({".Ldebug", 4, 8, 0, 0, static_cast<std::uint16_t>(info)});
    b.rela({info, 0, vxloader::kRPpcAddr32, f, 0});
    // A four-byte field at 8 also ends at 12, the last place where it fits.
    b.rela({info, 8, vxloader::kRPpcAddr32, unit, 0});
    std::vector<unsigned char> bytes = b.build();
    vxloader::ElfObject object;
    std::string why;
    ASSERT_TRUE(vxloader::readElfObject(bytes.data(), bytes.size(), &object, &why)) << why;
    // Both relocations patch the same section, so they share one list.
    ASSERT_EQ(object.relocations.size(), 1u);
    EXPECT_EQ(object.relocations[0].target, info);
    EXPECT_EQ(object.relocations[0].entries.size(), 2u);
    // The same symbol past the end of the debugging section is refused.
    Builder::set32(bytes, b.symtabOffset + 2 * 16 + 4, 8);
    // With its value raised to 8, the symbol would end at 16, past the 12 bytes. Debugging data
    // gets the same bounds check as loaded sections.
    EXPECT_EQ(
        readReason(bytes),
        "symbol .Ldebug (value 0x8, size 8) lies outside its section .debug_info of 12 bytes");
}

TEST(ElfReaderTest, EveryTruncationOfAValidObjectIsRefusedWithoutReadingPastIt) {
    const Sample s = makeSample();
    // Starts with an empty input and stops one byte short of the full object, which is valid and
    // would be read.
    for (std::size_t size = 0; size < s.bytes.size(); ++size) {
        // A copy of exactly size bytes, so that a read past it is a heap overflow.
        std::vector<unsigned char> cut(s.bytes.begin(), s.bytes.begin() + size);
        // The object and the reason are new for each size, so a message left from an earlier cut
        // cannot satisfy the check below.
        vxloader::ElfObject object;
        std::string why;
        // The section headers come last, so every cut reaches into them.
        EXPECT_FALSE(vxloader::readElfObject(cut.data(), cut.size(), &object, &why)) << size;
        // A refusal must also say why, even for an input of no bytes.
        EXPECT_FALSE(why.empty()) << size;
    }
}

} // namespace
