//===- FrameListTest.cpp - Checking a frame list before it is registered --===//
//
// Frame lists written record by record, as a compiler writes .eh_frame for
// the target, each taken or refused with its reason. The module is a made-up
// block at kBase with its code in the first page, so these run on any host.
//===----------------------------------------------------------------------===//

#include "CaseName.h"

#include <FrameList.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kBase = 0x10000000;
constexpr std::uint32_t kCodeSize = 0x1000;
constexpr std::uint32_t kBlockSize = 0x3000;
constexpr std::uint32_t kFrames = kBase + 0x1800; // where the list lies
const vxloader::ModuleExtent kModule{kBase, kBlockSize, kCodeSize};

constexpr std::uint8_t kPcRelSdata4 = 0x1b;
constexpr std::uint8_t kAbsPtr = 0x00;

// Writes records as GCC lays them out (CIE version 1, code alignment 4,
// data alignment -4, return column 65), each padded to 4 bytes.
class Frames {
public:
    /// A CIE with the augmentation and its data; returns its offset.
    std::uint32_t cie(const std::string& augmentation, std::vector<unsigned char> data = {},
                      std::uint8_t version = 1) {
        const std::uint32_t at = begin();
        word(0); // a CIE
        bytes.push_back(version);
        bytes.insert(bytes.end(), augmentation.begin(), augmentation.end());
        bytes.push_back(0);
        bytes.insert(bytes.end(), {0x04, 0x7c, 0x41});
        if (!augmentation.empty() && augmentation[0] == 'z') {
            bytes.push_back(static_cast<unsigned char>(data.size()));
            bytes.insert(bytes.end(), data.begin(), data.end());
        }
        bytes.insert(bytes.end(), {0x0c, 0x01, 0x00}); // DW_CFA_def_cfa r1, 0
        end(at);
        return at;
    }
    /// An FDE of the CIE at cie covering [start, start + range), its start
    /// written place-relative (pcrel) or as it is; data is its augmentation
    /// data, written with its length when augmented.
    std::uint32_t fde(std::uint32_t cie, std::uint32_t start, std::uint32_t range, bool pcrel,
                      bool augmented, std::vector<unsigned char> data = {}) {
        const std::uint32_t at = begin();
        word(at + 4 - cie);
        const std::uint32_t place = kFrames + static_cast<std::uint32_t>(bytes.size());
        word(pcrel ? start - place : start);
        word(range);
        if (augmented) {
            bytes.push_back(static_cast<unsigned char>(data.size()));
            bytes.insert(bytes.end(), data.begin(), data.end());
        }
        bytes.insert(bytes.end(), {0x41, 0x0e, 0x20}); // advance, def_cfa_offset 32
        end(at);
        return at;
    }
    void word(std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.push_back(static_cast<unsigned char>(v >> shift));
    }
    void setWord(std::uint32_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = static_cast<unsigned char>(v >> (24 - 8 * i));
    }
    static std::vector<unsigned char> be32(std::uint32_t v) {
        return {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
    }
    std::vector<unsigned char> bytes;

private:
    std::uint32_t begin() {
        const std::uint32_t at = static_cast<std::uint32_t>(bytes.size());
        word(0); // the length, set by end
        return at;
    }
    void end(std::uint32_t at) {
        while (bytes.size() % 4 != 0)
            bytes.push_back(0); // DW_CFA_nop
        setWord(at, static_cast<std::uint32_t>(bytes.size()) - at - 4);
    }
};

// "zPLR" as GCC writes it for C++: an absolute personality routine in the
// runtime, absolute language-specific data, place-relative FDE starts.
std::vector<unsigned char> zplrData(std::uint32_t personality) {
    std::vector<unsigned char> data = {kAbsPtr};
    const std::vector<unsigned char> routine = Frames::be32(personality);
    data.insert(data.end(), routine.begin(), routine.end());
    data.insert(data.end(), {kAbsPtr, kPcRelSdata4});
    return data;
}

std::string check(const Frames& frames) {
    std::string why;
    if (vxloader::checkFrameList(frames.bytes.data(),
                                 static_cast<std::uint32_t>(frames.bytes.size()), kFrames, kModule,
                                 &why))
        return "taken";
    return why;
}

struct Case {
    const char* what;
    std::function<void(Frames&)> write;
    const char* answer; // "taken", or the reason
};

const Case kCases[] = {
    // Lists the unwinder reads.
    {"a C++ function's FDE with its language data",
     [](Frames& f) {
         const std::uint32_t c = f.cie("zPLR", zplrData(0x30001234));
         f.fde(c, kBase + 0x100, 0x40, true, true, Frames::be32(kBase + 0x2000));
         f.fde(c, kBase + 0x140, 0x20, true, true, Frames::be32(0)); // no language data
     },
     "taken"},
    {"place-relative FDEs without augmentation data",
     [](Frames& f) {
         const std::uint32_t c = f.cie("zR", {kPcRelSdata4});
         f.fde(c, kBase, 0x10, true, true);
         f.fde(c, kBase + kCodeSize - 0x10, 0x10, true, true); // up to the code's end
     },
     "taken"},
    {"absolute FDEs of a CIE without augmentation",
     [](Frames& f) { f.fde(f.cie(""), kBase + 0x20, 0x20, false, false); }, "taken"},
    {"the FDE of a discarded function, start 0",
     [](Frames& f) { f.fde(f.cie("zR", {kPcRelSdata4}), 0, 0x7fffffff, false, true); }, "taken"},
    {"a zero length ends the list before its section does",
     [](Frames& f) {
         f.fde(f.cie("zR", {kPcRelSdata4}), kBase, 0x10, true, true);
         f.word(0);
         f.word(0xffffffff); // after the end: never read
     },
     "taken"},
    {"zero bytes after the last record",
     [](Frames& f) {
         f.fde(f.cie("zR", {kPcRelSdata4}), kBase, 0x10, true, true);
         f.bytes.insert(f.bytes.end(), {0, 0});
     },
     "taken"},
    {"a signal frame and version 3",
     [](Frames& f) {
         const std::uint32_t c = f.cie("zRS", {kPcRelSdata4}, 3);
         f.fde(c, kBase, 0x10, true, true);
     },
     "taken"},
    {"an empty list", [](Frames&) {}, "taken"},

    // Records that run past the section or do not fit.
    {"a CIE whose length runs far past the section",
     [](Frames& f) {
         f.cie("zR", {kPcRelSdata4});
         f.setWord(0, 0x7ffffff0);
     },
     ".eh_frame: the record at 0x0 (length 0x7ffffff0) ends beyond the section (0x14 bytes)"},
    {"an FDE four bytes longer than what is left",
     [](Frames& f) {
         const std::uint32_t fde = f.fde(f.cie("zR", {kPcRelSdata4}), kBase, 0x10, true, true);
         f.setWord(fde, 0x18);
     },
     ".eh_frame: the record at 0x14 (length 0x18) ends beyond the section (0x28 bytes)"},
    {"a 64-bit length", [](Frames& f) { f.word(0xffffffff); },
     ".eh_frame: the record at 0x0 has a 64-bit length"},
    {"a record too short for its id", [](Frames& f) { f.bytes = {0, 0, 0, 2, 0, 0}; },
     ".eh_frame: the record at 0x0 is too short to say what it is"},
    {"bytes after the last record that are no record",
     [](Frames& f) {
         f.cie("zR", {kPcRelSdata4});
         f.bytes.insert(f.bytes.end(), {0, 0, 7});
     },
     ".eh_frame: the 3 bytes at 0x14 are no whole record"},
    {"an FDE cut inside its start",
     [](Frames& f) {
         f.cie("zR", {kPcRelSdata4});
         f.word(6);
         f.word(0x18); // back to the CIE
         f.bytes.insert(f.bytes.end(), {0x12, 0x34});
     },
     ".eh_frame: the FDE at 0x14 ends inside its header"},
    {"a CIE whose augmentation data runs past it",
     [](Frames& f) { f.bytes = {0, 0, 0, 12, 0, 0, 0, 0, 1, 'z', 'R', 0, 4, 0x7c, 0x41, 40}; },
     ".eh_frame: the augmentation data of the CIE at 0x0 ends beyond it"},
    {"an augmentation string without its end",
     [](Frames& f) { f.bytes = {0, 0, 0, 8, 0, 0, 0, 0, 1, 'z', 'R', 'P'}; },
     ".eh_frame: the CIE at 0x0 ends inside its header"},

    // What the unwinder cannot read.
    {"CIE version 2", [](Frames& f) { f.cie("zR", {kPcRelSdata4}, 2); },
     ".eh_frame: the CIE at 0x0 has version 2"},
    {"an augmentation of another kind", [](Frames& f) { f.cie("eh"); },
     ".eh_frame: the CIE at 0x0 has the augmentation \"eh\", which the unwinder does not read"},
    {"an unknown augmentation letter", [](Frames& f) { f.cie("zRX", {kPcRelSdata4}); },
     ".eh_frame: the CIE at 0x0 has the augmentation \"zRX\", which the unwinder does not read"},
    {"text-relative FDE addresses", [](Frames& f) { f.cie("zR", {0x23}); },
     ".eh_frame: the CIE at 0x0 gives the pointer encoding 0x23, which the unwinder does not "
     "read"},
    {"function-relative language data",
     [](Frames& f) {
         f.cie("zLR", {0x40, kPcRelSdata4});
     },
     ".eh_frame: the CIE at 0x0 gives the pointer encoding 0x40, which the unwinder does not "
     "read"},
    {"an unknown pointer format", [](Frames& f) { f.cie("zR", {0x05}); },
     ".eh_frame: the CIE at 0x0 gives the pointer encoding 0x05, which the unwinder does not "
     "read"},
    {"indirect FDE addresses", [](Frames& f) { f.cie("zR", {0x9b}); },
     ".eh_frame: the CIE at 0x0 gives the pointer encoding 0x9b, which the unwinder does not "
     "read"},
    {"FDE addresses omitted", [](Frames& f) { f.cie("zR", {0xff}); },
     ".eh_frame: the CIE at 0x0 gives its FDEs no address encoding"},
    {"augmentation data shorter than its letters", [](Frames& f) { f.cie("zLR", {0x00}); },
     ".eh_frame: the augmentation data of the CIE at 0x0 ends before its fields"},

    // Pointers that lead out of the module.
    {"an FDE that names no CIE",
     [](Frames& f) {
         const std::uint32_t fde = f.fde(f.cie("zR", {kPcRelSdata4}), kBase, 0x10, true, true);
         f.setWord(fde + 4, 0x400);
     },
     ".eh_frame: the FDE at 0x14 names no CIE (CIE pointer 0x400)"},
    {"an FDE that names another FDE as its CIE",
     [](Frames& f) {
         const std::uint32_t c = f.cie("zR", {kPcRelSdata4});
         const std::uint32_t first = f.fde(c, kBase, 0x10, true, true);
         const std::uint32_t second = f.fde(c, kBase, 0x10, true, true);
         f.setWord(second + 4, second + 4 - first);
     },
     ".eh_frame: the FDE at 0x28 names no CIE (CIE pointer 0x18)"},
    {"an FDE covering another module's code",
     [](Frames& f) { f.fde(f.cie("zR", {kPcRelSdata4}), 0x30000000, 0x10, true, true); },
     ".eh_frame: the FDE at 0x14 covers 0x30000000..0x30000010, outside the module's code"},
    {"an FDE covering the module's data",
     [](Frames& f) { f.fde(f.cie("zR", {kPcRelSdata4}), kBase + kCodeSize, 0x10, true, true); },
     ".eh_frame: the FDE at 0x14 covers 0x10001000..0x10001010, outside the module's code"},
    {"an FDE reaching past the code's end",
     [](Frames& f) {
         f.fde(f.cie("zR", {kPcRelSdata4}), kBase + kCodeSize - 0x10, 0x11, true, true);
     },
     ".eh_frame: the FDE at 0x14 covers 0x10000ff0..0x10001001, outside the module's code"},
    {"an FDE whose range wraps the address space",
     [](Frames& f) { f.fde(f.cie("zR", {kPcRelSdata4}), kBase + 0x100, 0xffffff00, true, true); },
     ".eh_frame: the FDE at 0x14 covers 0x10000100..0x10000000, outside the module's code"},
    {"an absolute FDE below the module",
     [](Frames& f) { f.fde(f.cie(""), kBase - 0x10, 0x10, false, false); },
     ".eh_frame: the FDE at 0x10 covers 0x0ffffff0..0x10000000, outside the module's code"},
    {"language data outside the module",
     [](Frames& f) {
         f.fde(f.cie("zPLR", zplrData(0x30001234)), kBase, 0x10, true, true,
               Frames::be32(0x00000040));
     },
     ".eh_frame: the FDE at 0x1c names its language-specific data at 0x00000040, outside the "
     "module"},
    {"an indirect personality routine read from outside the module",
     [](Frames& f) {
         std::vector<unsigned char> data = zplrData(0x40);
         data[0] = 0x80; // indirect, absolute
         f.cie("zPLR", data);
     },
     ".eh_frame: the CIE at 0x0 reads its personality routine from 0x00000040, outside the "
     "module"},
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.what;
}

class FrameListCase : public ::testing::TestWithParam<Case> {};

TEST_P(FrameListCase, IsTakenOrRefusedWithItsReason) {
    Frames frames;
    GetParam().write(frames);
    EXPECT_EQ(check(frames), GetParam().answer) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(Lists, FrameListCase, ::testing::ValuesIn(kCases),
                         platformtest::NameByWhat());

// A cut ends the list where the unwinder would find its end: at a record's
// end, or with fewer than four zero bytes after it (which, with the zero
// word the loader puts after the list, read as the end).
TEST(FrameListTest, EveryCutOfAValidListIsTakenOnlyWhereItEndsTheList) {
    Frames frames;
    const std::uint32_t c = frames.cie("zPLR", zplrData(0x30001234));
    frames.fde(c, kBase + 0x100, 0x40, true, true, Frames::be32(kBase + 0x2000));
    frames.fde(c, kBase + 0x140, 0x20, true, true, Frames::be32(0));
    const std::vector<std::uint32_t> ends = {0, 0x1c, 0x34, 0x4c};
    ASSERT_EQ(frames.bytes.size(), ends.back());
    for (std::uint32_t size = 0; size <= frames.bytes.size(); ++size) {
        // A copy of exactly size bytes, so that a read past it is a heap overflow.
        const std::vector<unsigned char> cut(frames.bytes.begin(), frames.bytes.begin() + size);
        std::string why;
        const bool taken = vxloader::checkFrameList(cut.data(), size, kFrames, kModule, &why);
        std::uint32_t last = 0;
        for (std::uint32_t end : ends)
            if (end <= size)
                last = end;
        bool endsTheList = size - last < 4;
        for (std::uint32_t k = last; k < size; ++k)
            endsTheList = endsTheList && cut[k] == 0;
        EXPECT_EQ(taken, endsTheList) << size << ": " << why;
        EXPECT_EQ(why.empty(), taken) << size;
    }
}

} // namespace
