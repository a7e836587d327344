//===- ObjectPlacerTest.cpp - Placing a target-form object in memory ------===//
//
// The placer runs on a plain buffer standing at a made-up target address,
// so these tests run on any host.
//===----------------------------------------------------------------------===//

#include "ElfBuilder.h"

#include <ObjectPlacer.h>
#include <PpcRelocator.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using elftest::Builder;

// No target memory stands at this address; it enters arithmetic alone. A target address becomes a
// readable host pointer by subtracting kBase and adding the rest to the host pointer.
constexpr std::uint32_t kBase = 0x10000000;

// Memory at kBase, counting what is taken and given back.
class BufferMemory : public vxloader::ModuleMemory {
public:
    // The same kBase is handed out on each call, and assign may move the buffer, so one
    // BufferMemory serves one placed object at a time. On failure it returns before it touches the
    // outputs or the counter.
    bool allocate(std::uint32_t size, std::uint32_t codeSize, unsigned char** host,
                  std::uint32_t* address) override {
        if (fail)
            return false;
        block.assign(size, 0);
        code = codeSize;
        *host = block.data();
        *address = kBase;
        ++taken;
        return true;
    }
    // The block is neither cleared nor freed here. The pointer that comes back has to be the one
    // allocate gave out.
    void release(unsigned char* host, std::uint32_t) override {
        EXPECT_EQ(host, block.data());
        ++given;
    }
    std::vector<unsigned char> block;
    std::uint32_t code = 0;
    int taken = 0;
    int given = 0;
    bool fail = false;
};

// Reads big-endian, as the target stores words, whatever the host's own order: bytes 12 34 80 00
// give 0x12348000. Each shifted byte is widened first, because a byte of 0x80 or more shifted by
// 24 would not fit a signed int.
std::uint32_t wordAt(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           p[3];
}

// Writes each word high byte first, so 0x3c600000 becomes 3c 60 00 00. The shift is signed so that
// the loop can end at -8.
std::vector<unsigned char> words(std::initializer_list<std::uint32_t> list) {
    std::vector<unsigned char> out;
    for (std::uint32_t w : list)
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<unsigned char>(w >> shift));
    return out;
}

// What one call of place leaves behind. The object's host pointer leads into the BufferMemory's
// block, so the memory has to outlive this.
struct Placed {
    bool ok;
    std::string why;
    vxloader::PlacedObject object;
};

Placed place(const std::vector<unsigned char>& bytes, BufferMemory& memory,
             const std::map<std::string, std::uint32_t>& known) {
    // The map is captured by reference, which is enough because the resolver is used just during
    // the call below. A missing name returns false and leaves the value unwritten.
    const vxloader::SymbolResolver resolve = [&known](const std::string& name,
                                                      std::uint32_t* value) {
        auto found = known.find(name);
        if (found == known.end())
            return false;
        *value = found->second;
        return true;
    };
    Placed out;
    out.ok =
        vxloader::placeObject(bytes.data(), bytes.size(), memory, resolve, &out.object, &out.why);
    return out;
}

// lis r3,ext@ha; addi r3,r3,ext@l; bl far; bl helper; and a data word of &table+4.
struct Module {
    // Section numbers in the ELF file, not addresses. They serve as the symbols' section index and
    // as the index into sectionAddress after placing.
    std::uint32_t text, data, bss, eh;
    std::vector<unsigned char> bytes;
};

Module makeModule() {
    Builder b;
    Module m;
    // The immediate and branch fields are zero and wait for the relocations below. The fifth word,
    // blr at offset 16, is the body of helper and has no relocation.
    m.text =
        b.section({".text", 1, 0x6,
                   words({0x3c600000, 0x38630000, 0x48000001, 0x48000001, 0x4e800020}), 0, 16});
    m.data = b.section({".data", 1, 0x3, words({0xdeadbeef, 0}), 0, 8});
    // Occupies no bytes in the file: just a size of 100 and an alignment of 32, stricter than that
    // of the other sections.
    m.bss = b.section({".bss", 8, 0x3, {}, 100, 32});
    // One CIE: version 1, no augmentation, code alignment 4, data alignment
    // -4, return column 65, padding.
    m.eh = b.section({".eh_frame", 1, 0x2, words({12, 0, 0x0100047c, 0x41000000}), 0, 4});
    const std::uint32_t helper =
        b.symbol({"helper", 16, 4, 0, 2, static_cast<std::uint16_t>(m.text)});
    b.symbol({"entry", 0, 16, 1, 2, static_cast<std::uint16_t>(m.text)});
    const std::uint32_t table = b.symbol({"table", 0, 8, 1, 1, static_cast<std::uint16_t>(m.data)});
    // This table starts on a zero word of .bss, so its first word is already the null entry: a
    // valid table with no constructors.
    b.symbol({"_ctors", 0, 4, 1, 1, static_cast<std::uint16_t>(m.bss)});
    // Section index 0 marks a symbol as undefined, so ext and far have to come from the resolver.
    const std::uint32_t ext = b.symbol({"ext", 0, 0, 1, 0, 0});
    const std::uint32_t far = b.symbol({"far", 0, 0, 1, 2, 0});
    // The 16-bit relocations point at the low half of a big-endian instruction, hence offsets 2
    // and 6 for the instructions at 0 and 4.
    b.rela({m.text, 2, vxloader::kRPpcAddr16Ha, ext, 0});
    b.rela({m.text, 6, vxloader::kRPpcAddr16Lo, ext, 0});
    b.rela({m.text, 8, vxloader::kRPpcRel24, far, 0});
    b.rela({m.text, 12, vxloader::kRPpcRel24, helper, 0});
    b.rela({m.data, 4, vxloader::kRPpcAddr32, table, 4});
    m.bytes = b.build();
    return m;
}

// The low half of ext, 0x8000, is negative once addi sign-extends it, so the high half must be
// rounded up: 0x12350000 - 0x8000 = 0x12348000. The address of far is 0x6f000000 above kBase, well
// past the 32 MB a bl can reach.
const std::map<std::string, std::uint32_t> kKnown = {{"ext", 0x12348000}, {"far", 0x7f000000}};

TEST(ObjectPlacerTest, PlacesAlignedSectionsZeroesBssAndAppliesTheRelocations) {
    const Module m = makeModule();
    BufferMemory memory;
    Placed r = place(m.bytes, memory, kKnown);
    ASSERT_TRUE(r.ok) << r.why;
    const vxloader::PlacedObject& o = r.object;
    EXPECT_EQ(o.address, kBase);
    // Code fills whole pages, so no page holds both code and data.
    EXPECT_EQ(o.codeSize % vxloader::kPageSize, 0u);
    EXPECT_EQ(memory.code, o.codeSize);
    const std::uint32_t text = o.sectionAddress[m.text];
    const std::uint32_t data = o.sectionAddress[m.data];
    const std::uint32_t bss = o.sectionAddress[m.bss];
    EXPECT_EQ(text, kBase);
    EXPECT_GE(data, kBase + o.codeSize); // data after the code pages
    EXPECT_EQ(data % 8, 0u);
    EXPECT_EQ(bss % 32, 0u);
    const unsigned char* host = o.host;
    EXPECT_EQ(wordAt(host + 0), 0x3c601235u);  // lis r3, 0x1235 (ha of 0x12348000)
    EXPECT_EQ(wordAt(host + 4), 0x38638000u);  // addi r3, r3, -0x8000
    // The call stands at 12 and helper at 16, so the displacement is 4; the lowest bit is the link
    // bit.
    EXPECT_EQ(wordAt(host + 12), 0x48000005u); // bl helper (+4)
    EXPECT_EQ(wordAt(host + 16), 0x4e800020u); // untouched
    EXPECT_EQ(wordAt(host + (data - kBase)), 0xdeadbeefu);
    EXPECT_EQ(wordAt(host + (data - kBase) + 4), data + 4); // &table + 4
    for (std::uint32_t i = 0; i < 100; ++i)
        ASSERT_EQ(host[bss - kBase + i], 0) << i;
    // The far call goes through an island in the code pages that jumps to far.
    const std::uint32_t call = wordAt(host + 8);
    // The mask picks out the branch displacement. It is added without sign extension, which suits
    // an island that lies after the call.
    const std::uint32_t island = text + 8 + (call & 0x03fffffc);
    // The opcode, the relative form and the link bit must survive the relocation; just the
    // displacement may change.
    EXPECT_EQ(call & 0xfc000003u, 0x48000001u);
    // The subtraction is unsigned, so an address below kBase wraps to a huge value and fails too.
    // This must stop the test before memcmp reads from the island's offset.
    ASSERT_LT(island - kBase, o.codeSize);
    unsigned char expected[vxloader::kIslandSize];
    vxloader::writeBranchIsland(expected, 0x7f000000);
    EXPECT_EQ(0, std::memcmp(host + (island - kBase), expected, sizeof expected));
    // The frame list ends with a zero word; _ctors is found, _dtors is not there.
    EXPECT_EQ(o.ehFrame, o.sectionAddress[m.eh]);
    // The CIE takes 4 bytes of length plus the 12 it counts, so the end marker is expected at
    // offset 16, just past the section's own bytes.
    EXPECT_EQ(wordAt(host + (o.ehFrame - kBase) + 16), 0u);
    EXPECT_EQ(o.ctors, bss);
    EXPECT_EQ(o.dtors, 0u);
    EXPECT_EQ(memory.taken, 1);
    EXPECT_EQ(memory.given, 0);
}

TEST(ObjectPlacerTest, ARefusedObjectGivesItsMemoryBack) {
    const Module m = makeModule();
    BufferMemory memory;
    // With ext known and far missing, the load fails on a symbol after memory was taken.
    Placed r = place(m.bytes, memory, {{"ext", 0x100}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.why, "undefined symbol: far");
    EXPECT_EQ(memory.taken, 1);
    EXPECT_EQ(memory.given, 1);
    // The block has been given back, so the result must not keep a pointer to it.
    EXPECT_EQ(r.object.host, nullptr);
}

TEST(ObjectPlacerTest, AnObjectTheReaderRefusesTakesNoMemory) {
    Module m = makeModule();
    // The machine field is two big-endian bytes at offset 18. Changing the low one at 19 is
    // enough, as the high byte is already zero.
    m.bytes[18 + 1] = 62; // EM_X86_64
    BufferMemory memory;
    Placed r = place(m.bytes, memory, kKnown);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.why, "not a PowerPC object (machine 62)");
    EXPECT_EQ(memory.taken, 0);
}

TEST(ObjectPlacerTest, NoMemoryRefusesTheLoad) {
    const Module m = makeModule();
    BufferMemory memory;
    memory.fail = true;
    Placed r = place(m.bytes, memory, kKnown);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.why, "out of memory");
}

// What the loader runs at start-up and unload: _ctors and _dtors lie in a
// loaded section of the module, and their null entry inside it.
struct TableCase {
    const char* what;
    // The real index of .data is known once the object is being built, so 0 stands for it here.
    // The other values go into the symbol as they are: 0xfff1 is absolute, 0xfff2 common, and 3 is
    // .comment, the third section added.
    std::uint16_t shndx; // 0: in .data
    std::uint32_t value;
    std::uint32_t size;
    bool secondEntry;   // the word after the first entry holds a function's address
    const char* reason; // with TABLE for the table's name; null when placed
};

const TableCase kTableCases[] = {
    {"a table of one entry and its null entry", 0, 0, 8, false, nullptr},
    {"an absolute table", 0xfff1, 0x40, 8, false,
     "TABLE is absolute (0x40), not in a loaded section of the module"},
    {"a common table", 0xfff2, 4, 8, false,
     "TABLE is a common symbol, not in a loaded section of the module"},
    {"a table in a section that is not loaded", 3, 0, 8, false,
     "TABLE lies in .comment, which is not loaded"},
    {"a table without its null entry", 0, 0, 8, true,
     "the TABLE table runs past the end of .data without its null entry"},
    {"a table at the very end of its section", 0, 8, 0, false,
     "the TABLE table runs past the end of .data without its null entry"},
};

// Replaces the first TABLE alone, which is enough as each reason holds it once.
std::string named(std::string text, const std::string& table) {
    const std::string::size_type at = text.find("TABLE");
    if (at != std::string::npos)
        text.replace(at, 5, table);
    return text;
}

TEST(ObjectPlacerTest, TheStartupTablesLieInALoadedSectionAndEndThere) {
    for (const char* table : {"_ctors", "_dtors"}) {
        for (const TableCase& c : kTableCases) {
            Builder b;
            const std::uint32_t text =
                b.section({".text", 1, 0x6, words({0x4e800020, 0x4e800020}), 0, 4});
            const std::uint32_t data = b.section({".data", 1, 0x3, words({0, 0}), 0, 4});
            b.section({".comment", 1, 0, words({0, 0}), 0, 1});
            const std::uint32_t f = b.symbol({"f", 0, 4, 0, 2, static_cast<std::uint16_t>(text)});
            const std::uint16_t shndx = c.shndx == 0 ? static_cast<std::uint16_t>(data) : c.shndx;
            b.symbol({table, c.value, c.size, 1, 1, shndx});
            // The first entry is zero in the file and becomes non-null through this relocation.
            // With the second one below, both words of .data are filled and no null entry is left
            // before its end.
            b.rela({data, 0, vxloader::kRPpcAddr32, f, 0});
            if (c.secondEntry != 0)
                b.rela({data, 4, vxloader::kRPpcAddr32, f, 4});
            BufferMemory memory;
            Placed r = place(b.build(), memory, {});
            const std::string what = std::string(table) + ": " + c.what;
            // A placed object keeps its block, and a refused one leaves nothing taken, whether it
            // failed before or after the allocation.
            EXPECT_EQ(memory.taken, memory.given + (r.ok ? 1 : 0)) << what;
            if (c.reason == nullptr) {
                ASSERT_TRUE(r.ok) << what << ": " << r.why;
                const std::uint32_t at =
                    std::string(table) == "_ctors" ? r.object.ctors : r.object.dtors;
                EXPECT_EQ(at, r.object.sectionAddress[data]) << what;
            } else {
                EXPECT_FALSE(r.ok) << what;
                EXPECT_EQ(r.why, named(c.reason, table)) << what;
            }
        }
    }
}

// The frame list is checked as it will be registered: relocated.
TEST(ObjectPlacerTest, TheFrameListIsCheckedAfterItsRelocationsAndRefusedWhenItDoesNotHold) {
    struct Case {
        const char* what;
        std::uint32_t cieLength;
        bool againstTheCode; // the FDE's start relocated against the module's own code
        const char* reason;  // null when placed
    };
    const Case cases[] = {
        {"an FDE relocated to the module's code", 16, true, nullptr},
        {"an FDE relocated to another module's code", 16, false,
         ".eh_frame: the FDE at 0x14 covers 0x7f000000..0x7f000008, outside the module's code"},
        {"a CIE whose length runs far past the section", 0x7ffffff0, true,
         ".eh_frame: the record at 0x0 (length 0x7ffffff0) ends beyond the section (0x28 bytes)"},
    };
    for (const Case& c : cases) {
        Builder b;
        const std::uint32_t text =
            b.section({".text", 1, 0x6, words({0x4e800020, 0x4e800020}), 0, 4});
        // CIE "zR" with place-relative FDE addresses, then an FDE whose start
        // the file leaves as garbage for the relocation to fill.
        const std::uint32_t eh =
            b.section({".eh_frame", 1, 0x2,
                       words({c.cieLength, 0, 0x017a5200, 0x047c4101, 0x1b0c0100, 16, 0x18,
                              0x12345678, 8, 0x00410e20}),
                       0, 4});
        const std::uint32_t f = b.symbol({"f", 0, 8, 0, 2, static_cast<std::uint16_t>(text)});
        const std::uint32_t far = b.symbol({"far", 0, 0, 1, 2, 0});
        // Stores the target minus the place, and a place-relative reader adds the place again, so
        // far comes out as 0x7f000000.
        b.rela({eh, 0x1c, vxloader::kRPpcRel32, c.againstTheCode ? f : far, 0});
        BufferMemory memory;
        Placed r = place(b.build(), memory, kKnown);
        EXPECT_EQ(memory.taken, memory.given + (r.ok ? 1 : 0)) << c.what;
        if (c.reason == nullptr) {
            ASSERT_TRUE(r.ok) << c.what << ": " << r.why;
            EXPECT_EQ(r.object.ehFrame, r.object.sectionAddress[eh]);
        } else {
            EXPECT_FALSE(r.ok) << c.what;
            EXPECT_EQ(r.why, c.reason) << c.what;
        }
    }
}

// Relocations of a section that is not placed on purpose (debugging data, a
// discarded copy of a COMDAT group) are checked but not applied.
TEST(ObjectPlacerTest, RelocationsOfSectionsNotPlacedOnPurposeAreNotApplied) {
    Builder b;
    const std::uint32_t text = b.section({".text", 1, 0x6, words({0x4e800020}), 0, 4});
    const std::uint32_t kept = b.section({".text._Z1gv", 1, 0x206, words({0, 0}), 0, 4});
    const std::uint32_t dropped = b.section({".text._Z1gv", 1, 0x206, words({0, 0}), 0, 4});
    const std::uint32_t debug = b.section({".debug_info", 1, 0, words({0, 0}), 0, 1});
    const std::uint32_t f = b.symbol({"f", 0, 4, 1, 2, static_cast<std::uint16_t>(text)});
    const std::uint32_t g1 = b.symbol({"_Z1gv", 0, 8, 2, 2, static_cast<std::uint16_t>(kept)});
    const std::uint32_t g2 = b.symbol({"_Z1gv", 0, 8, 2, 2, static_cast<std::uint16_t>(dropped)});
    // Both groups carry the signature name _Z1gv; the first one is kept and the second dropped.
    b.group({g1, {kept}});
    b.group({g2, {dropped}});
    b.rela({kept, 0, vxloader::kRPpcAddr32, f, 0});
    b.rela({dropped, 0, vxloader::kRPpcAddr32, f, 0});
    b.rela({debug, 4, vxloader::kRPpcAddr32, f, 0});
    BufferMemory memory;
    Placed r = place(b.build(), memory, {});
    ASSERT_TRUE(r.ok) << r.why;
    // Address 0 in sectionAddress means the section was not placed.
    EXPECT_EQ(r.object.sectionAddress[dropped], 0u);
    EXPECT_EQ(r.object.sectionAddress[debug], 0u);
    const std::uint32_t keptAt = r.object.sectionAddress[kept];
    // With a zero address the subtraction below would wrap and read far outside the buffer, so the
    // test stops here.
    ASSERT_NE(keptAt, 0u);
    // The word was zero in the file and f is at the start of .text, so the address of .text shows
    // that the kept copy was relocated.
    EXPECT_EQ(wordAt(r.object.host + (keptAt - kBase)), r.object.sectionAddress[text]);
}

} // namespace
