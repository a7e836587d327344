//===- PpcRelocatorTest.cpp - The PowerPC relocation formulas -------------===//

#include "CaseName.h"

#include <PpcRelocator.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

// Checks how vxloader::applyRelocation patches PowerPC instruction and data words, and which bytes
// vxloader::writeBranchIsland emits. Two tables drive the parameterized tests: kCases pairs a word
// before patching with the word expected after it, and kRefusals pairs inputs that cannot be
// relocated with the full reason text. The single tests between them cover a branch that has to go
// through an island and the code of the island itself.
struct Case {
    const char* what;
    std::uint32_t type;
    std::uint32_t before; // the big-endian word at the place
    std::uint32_t P;
    std::uint32_t S;
    std::int32_t A;
    // In the REL24 backward row, 0x1000 - 0x2000 is -0x1000; masked to the field 0x03fffffc that
    // is 0x03fff000, and with the opcode bits 0x48000000 kept the word becomes 0x4bfff000.
    std::uint32_t after;
};

// Half16 types patch the first two bytes of the word shown.
const Case kCases[] = {
    {"NONE changes nothing", vxloader::kRPpcNone, 0x48000001, 0x1000, 0x12345678, 8, 0x48000001},
    {"ADDR32 is S + A", vxloader::kRPpcAddr32, 0, 0x1000, 0x12345678, 8, 0x12345680},
    {"ADDR32 wraps", vxloader::kRPpcAddr32, 0, 0x1000, 0xfffffffc, 8, 0x00000004},
    {"ADDR16_LO is the low half", vxloader::kRPpcAddr16Lo, 0xaaaabbbb, 0x1000, 0x12348000, 4,
     0x8004bbbb},
    {"ADDR16_HI is the high half", vxloader::kRPpcAddr16Hi, 0xaaaabbbb, 0x1000, 0x1234fffc, 4,
     0x1235bbbb},
    {"ADDR16_HA adjusts for a negative low half", vxloader::kRPpcAddr16Ha, 0xaaaabbbb, 0x1000,
     0x12348000, 0, 0x1235bbbb},
    {"ADDR16_HA keeps the high half below 0x8000", vxloader::kRPpcAddr16Ha, 0xaaaabbbb, 0x1000,
     0x12347ffc, 0, 0x1234bbbb},
    {"REL32 is S + A - P", vxloader::kRPpcRel32, 0, 0x2000, 0x1000, 4, 0xfffff004},
    {"REL24 forward keeps opcode and link bit", vxloader::kRPpcRel24, 0x48000001, 0x1000, 0x2000, 0,
     0x48001001},
    {"REL24 backward", vxloader::kRPpcRel24, 0x48000000, 0x2000, 0x1000, 0, 0x4bfff000},
    {"REL24 at the far end of its range", vxloader::kRPpcRel24, 0x48000000, 0x02000000, 0x03fffffc,
     0, 0x49fffffc},
    {"REL14 keeps the condition fields", vxloader::kRPpcRel14, 0x41820003, 0x1000, 0x1100, 0,
     0x41820103},
    {"REL14 backward", vxloader::kRPpcRel14, 0x40800000, 0x9000, 0x1000, 0, 0x40808000},
};

class PpcRelocatorFormula : public ::testing::TestWithParam<Case> {};

TEST_P(PpcRelocatorFormula, WritesTheFieldInBigEndianOrder) {
    const Case& c = GetParam();
    // Shifting the bytes out from the most significant end gives target order whatever the host's
    // byte order: 0x48000001 becomes 48 00 00 01. A plain memcpy of the word would make the test
    // depend on the host.
    unsigned char place[4] = {
        static_cast<unsigned char>(c.before >> 24), static_cast<unsigned char>(c.before >> 16),
        static_cast<unsigned char>(c.before >> 8), static_cast<unsigned char>(c.before)};
    std::string why;
    // The REL24 rows all stay within the field's reach, so no island maker is needed and null is
    // passed.
    ASSERT_TRUE(vxloader::applyRelocation(c.type, place, c.P, c.S, c.A, nullptr, ".text", &why))
        << why;
    const std::uint32_t after = (std::uint32_t{place[0]} << 24) | (std::uint32_t{place[1]} << 16) |
                                (std::uint32_t{place[2]} << 8) | place[3];
    EXPECT_EQ(after, c.after) << c.what << std::hex << " got 0x" << after;
}

INSTANTIATE_TEST_SUITE_P(Types, PpcRelocatorFormula, ::testing::ValuesIn(kCases),
                         platformtest::NameByWhat());

TEST(PpcRelocatorTest, Rel24BeyondItsRangeBranchesThroughAnIslandToTheTarget) {
    unsigned char place[4] = {0x48, 0, 0, 1};
    std::uint32_t askedFor = 0;
    // The distance from 0x1000 to 0x0f000000 is far beyond 32 MiB, so the relocator has to ask for
    // an island. This maker notes the target it was asked for and offers a place 0x100 past the
    // branch.
    const vxloader::IslandMaker islands = [&askedFor](std::uint32_t target) {
        askedFor = target;
        return 0x1100u;
    };
    std::string why;
    ASSERT_TRUE(vxloader::applyRelocation(vxloader::kRPpcRel24, place, 0x1000, 0x0f000000, 0,
                                          islands, ".text", &why))
        << why;
    EXPECT_EQ(askedFor, 0x0f000000u);
    EXPECT_EQ(place[0], 0x48);
    EXPECT_EQ(place[2], 0x01);
    EXPECT_EQ(place[3], 0x01); // bl +0x100, the link bit kept
}

// The expected code is lis r12,0x1235; addi r12,r12,0x8010; mtctr r12; bctr. addi sign-extends its
// operand, so 0x8010 subtracts 0x7ff0 and the high half must be one more than the target's:
// 0x12350000 - 0x7ff0 = 0x12348010.
TEST(PpcRelocatorTest, ABranchIslandLoadsTheTargetIntoR12AndJumpsThroughTheCountRegister) {
    unsigned char island[vxloader::kIslandSize];
    vxloader::writeBranchIsland(island, 0x12348010);
    const unsigned char expected[] = {0x3d, 0x80, 0x12, 0x35, 0x39, 0x8c, 0x80, 0x10,
                                      0x7d, 0x89, 0x03, 0xa6, 0x4e, 0x80, 0x04, 0x20};
    EXPECT_EQ(0, std::memcmp(island, expected, sizeof expected));
}

struct Refusal {
    const char* what;
    std::uint32_t type;
    std::uint32_t P;
    std::uint32_t S;
    // Compared in full, so any change to the wording, the hex format or the section name breaks
    // the test.
    const char* reason;
};

const Refusal kRefusals[] = {
    {"an unknown type names type and section", 23, 0x1000, 0x2000,
     "unsupported relocation type 23 in .text.hot"},
    {"REL14 beyond 32 KiB", vxloader::kRPpcRel14, 0x1000, 0x9000,
     "branch displacement beyond 32 KiB (R_PPC_REL14 to 0x00009000) in .text.hot"},
    {"REL24 beyond 32 MiB without an island", vxloader::kRPpcRel24, 0x1000, 0x0f000000,
     "branch displacement beyond 32 MiB and no branch island in reach (R_PPC_REL24 to "
     "0x0f000000) in .text.hot"},
    {"REL24 to an odd address", vxloader::kRPpcRel24, 0x1000, 0x2002,
     "branch to an address that is not a multiple of four (R_PPC_REL24 to 0x00002002) in "
     ".text.hot"},
};

class PpcRelocatorRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(PpcRelocatorRefusal, RefusesWithTheReason) {
    const Refusal& r = GetParam();
    unsigned char place[4] = {0x48, 0, 0, 0};
    // An answer of 0 means that no island can be had, which turns an out-of-range REL24 into a
    // refusal.
    const vxloader::IslandMaker none = [](std::uint32_t) { return 0u; };
    std::string why;
    EXPECT_FALSE(vxloader::applyRelocation(r.type, place, r.P, r.S, 0, none, ".text.hot", &why));
    EXPECT_EQ(why, r.reason) << r.what;
}

INSTANTIATE_TEST_SUITE_P(Cases, PpcRelocatorRefusal, ::testing::ValuesIn(kRefusals),
                         platformtest::NameByWhat());

} // namespace
