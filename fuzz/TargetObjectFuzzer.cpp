//===- fuzz/TargetObjectFuzzer.cpp - Loading mutated target-form objects ---===//
//
// Each input goes through the target-form load of the loader (read, place,
// bind, relocate, enter the symbols), on a buffer standing at a made-up
// target address, without running its code. Checked:
//
//  - a refusal has a reason, gives back all memory and leaves the system
//    symbol table as it was;
//  - a load keeps one block; every placed section lies in it, aligned as it
//    asks, code before the data; the bytes of every placed section are the
//    file's (zero for bss) except where a relocation patched them; an
//    R_PPC_ADDR32 field against a symbol of a placed section holds that
//    section's address + value + addend; every definition is found under
//    the module's handle at its address;
//  - every definition it enters lies in its block (an absolute one aside);
//    _ctors and _dtors lie in a placed section with their null entry inside
//    it; a frame list it keeps for the unwinder holds, by a plain walk of
//    its own (records inside the section, FDEs naming CIEs and, for the
//    CIEs compilers write, covering the module's code);
//  - unloading gives back the block and removes the module's symbols.
//
// Undefined symbols resolve when their name's hash is even, so inputs reach
// both the refusal and the load. Besides libFuzzer's own mutations, half of
// the mutations aim at what the loader must check before it runs anything:
// a symbol's value, size or section (_ctors and _dtors first), a word of the
// .eh_frame, or the addend of a relocation of it.
//===----------------------------------------------------------------------===//

#include "FuzzCheck.h"

#include <ElfReader.h>
#include <ObjectPlacer.h>
#include <PpcRelocator.h>
#include <SymbolBinder.h>
#include <TargetLoader.h>

#include <symLib.h>
#include <sysSymTbl.h>
#include <vxHostKernel.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kBase = 0x10000000;

// One block at kBase, from the heap, counted.
class BufferMemory : public vxloader::ModuleMemory {
public:
    bool allocate(std::uint32_t size, std::uint32_t codeSize, unsigned char** host,
                  std::uint32_t* address) override {
        FUZZ_CHECK(live == 0);
        FUZZ_CHECK(size % vxloader::kPageSize == 0 && codeSize <= size);
        block.assign(size, 0);
        *host = block.data();
        *address = kBase;
        ++live;
        return true;
    }
    void release(unsigned char* host, std::uint32_t size) override {
        FUZZ_CHECK(live == 1 && host == block.data() && size == block.size());
        --live;
    }
    std::vector<unsigned char> block;
    int live = 0;
};

std::uint32_t hashOf(const std::string& name) {
    std::uint32_t h = 2166136261u;
    for (unsigned char c : name)
        h = (h ^ c) * 16777619u;
    return h;
}

bool resolve(const std::string& name, std::uint32_t* address) {
    const std::uint32_t h = hashOf(name);
    if ((h & 1) != 0)
        return false;
    *address = 0x30000000 + (h & 0x00fffffc);
    return true;
}

void checkPlacement(const vxloader::ElfObject& object, const vxloader::PlacedObject& placed,
                    const unsigned char* data) {
    const std::vector<bool> chosen = vxloader::selectSections(object);
    FUZZ_CHECK(placed.address == kBase && placed.codeSize <= placed.size);
    // Which bytes of each section a relocation may have changed.
    std::vector<std::vector<bool>> patched(object.sections.size());
    std::vector<std::vector<int>> covering(object.sections.size());
    // Only placed sections: others may claim any size without file content.
    for (std::size_t i = 0; i < object.sections.size(); ++i) {
        if (!chosen[i])
            continue;
        patched[i].assign(object.sections[i].size, false);
        covering[i].assign(object.sections[i].size, 0);
    }
    for (const vxloader::ElfRelocations& relocations : object.relocations) {
        if (!chosen[relocations.target])
            continue;
        for (const vxloader::ElfRela& rela : relocations.entries) {
            const unsigned field = vxloader::relocationFieldSize(rela.type);
            for (unsigned k = 0; k < field; ++k) {
                patched[relocations.target][rela.offset + k] = true;
                ++covering[relocations.target][rela.offset + k];
            }
        }
    }
    for (std::size_t i = 1; i < object.sections.size(); ++i) {
        const vxloader::ElfSection& section = object.sections[i];
        if (!chosen[i]) {
            FUZZ_CHECK(placed.sectionAddress[i] == 0);
            continue;
        }
        const std::uint32_t at = placed.sectionAddress[i];
        FUZZ_CHECK(at >= kBase && at % section.align == 0);
        const std::uint64_t offset = at - kBase;
        FUZZ_CHECK(offset + section.size <= placed.size);
        const bool code = (section.flags & vxloader::kShfExecinstr) != 0;
        FUZZ_CHECK(code ? offset + section.size <= placed.codeSize : offset >= placed.codeSize);
        for (std::uint32_t k = 0; k < section.size; ++k) {
            if (patched[i][k])
                continue;
            const unsigned char want =
                section.type == vxloader::kShtNobits ? 0 : data[section.offset + k];
            FUZZ_CHECK(placed.host[offset + k] == want);
        }
    }
    // R_PPC_ADDR32 against a placed section's symbol, where no other
    // relocation touches the field: S + A, from the reader's view alone.
    for (const vxloader::ElfRelocations& relocations : object.relocations) {
        if (!chosen[relocations.target])
            continue;
        for (const vxloader::ElfRela& rela : relocations.entries) {
            if (rela.type != vxloader::kRPpcAddr32)
                continue;
            const vxloader::ElfSymbol& symbol = object.symbols[rela.symbol];
            if (symbol.shndx == vxloader::kShnUndef || symbol.shndx >= vxloader::kShnLoreserve ||
                !chosen[symbol.shndx])
                continue;
            bool alone = true;
            for (unsigned k = 0; k < 4; ++k)
                alone = alone && covering[relocations.target][rela.offset + k] == 1;
            if (!alone)
                continue;
            const unsigned char* field =
                placed.host + (placed.sectionAddress[relocations.target] - kBase) + rela.offset;
            const std::uint32_t want = placed.sectionAddress[symbol.shndx] + symbol.value +
                                       static_cast<std::uint32_t>(rela.addend);
            FUZZ_CHECK(vxloader::readBe32(field) == want);
        }
    }
}

std::uint32_t uleb(const unsigned char* p, std::uint32_t end, std::uint32_t* at) {
    std::uint32_t value = 0;
    for (unsigned shift = 0; *at < end; shift += 7) {
        const unsigned char b = p[(*at)++];
        if (shift < 32)
            value |= std::uint32_t{b & 0x7fu} << shift;
        if ((b & 0x80) == 0)
            break;
    }
    return value;
}

// The frame list at p (size bytes at target address address), walked plainly.
bool framesHold(const unsigned char* p, std::uint32_t size, std::uint32_t address,
                const vxloader::PlacedObject& placed) {
    struct Cie {
        std::uint32_t offset;
        bool zR, zPLR;
    };
    std::vector<Cie> cies;
    std::vector<std::uint32_t> fdes;
    std::uint32_t at = 0;
    while (at + 4 <= size) {
        const std::uint32_t length = vxloader::readBe32(p + at);
        if (length == 0)
            return true;
        if (length < 4 || std::uint64_t{at} + 4 + length > size)
            return false;
        if (vxloader::readBe32(p + at + 4) == 0) {
            // Version 1, then the augmentation; code and data alignment and
            // the return column take one byte each in what compilers write.
            const char* augmentation = reinterpret_cast<const char*>(p + at + 9);
            const std::uint32_t end = at + 4 + length;
            const std::size_t room = end - (at + 9);
            const bool one = p[at + 8] == 1;
            const bool zR = one && room >= 8 && std::memcmp(augmentation, "zR", 3) == 0 &&
                            p[at + 16] == 1 && p[at + 17] == 0x1b;
            const bool zPLR = one && room >= 16 && std::memcmp(augmentation, "zPLR", 5) == 0 &&
                              p[at + 18] == 7 && p[at + 19] == 0 && p[at + 24] == 0 &&
                              p[at + 25] == 0x1b;
            cies.push_back(Cie{at, zR, zPLR});
        } else {
            fdes.push_back(at);
        }
        at += 4 + length;
    }
    for (std::uint32_t k = at; k < size; ++k)
        if (p[k] != 0)
            return false;
    for (std::uint32_t fde : fdes) {
        const std::uint32_t id = vxloader::readBe32(p + fde + 4);
        const Cie* cie = nullptr;
        for (const Cie& c : cies)
            if (fde + 4 >= id && c.offset == fde + 4 - id)
                cie = &c;
        if (cie == nullptr)
            return false;
        if (!cie->zR && !cie->zPLR)
            continue;
        const std::uint32_t end = fde + 4 + vxloader::readBe32(p + fde);
        if (end - fde < 16)
            return false;
        const std::uint32_t raw = vxloader::readBe32(p + fde + 8);
        const std::uint32_t start = raw + address + fde + 8;
        const std::uint32_t range = vxloader::readBe32(p + fde + 12);
        if (raw != 0 && (start < placed.address || start - placed.address > placed.codeSize ||
                         range > placed.codeSize - (start - placed.address)))
            return false;
        if (cie->zPLR && raw != 0) {
            std::uint32_t cursor = fde + 16;
            const std::uint32_t length = uleb(p, end, &cursor);
            if (length < 4 || cursor + 4 > end)
                return false;
            const std::uint32_t data = vxloader::readBe32(p + cursor);
            if (data != 0 && (data < placed.address || data - placed.address >= placed.size))
                return false;
        }
    }
    return true;
}

// What the module enters and runs lies in its block.
void checkDefinitionsAndTables(const vxloader::ElfObject& object,
                               const vxloader::PlacedObject& placed) {
    const std::vector<bool> chosen = vxloader::selectSections(object);
    // The definitions come in symbol order: absolute, common and placed ones.
    std::size_t next = 0;
    for (std::size_t i = 1; i < object.symbols.size(); ++i) {
        const vxloader::ElfSymbol& symbol = object.symbols[i];
        const bool placedSection = symbol.shndx != vxloader::kShnUndef &&
                                   symbol.shndx < vxloader::kShnLoreserve &&
                                   symbol.shndx < object.sections.size() && chosen[symbol.shndx];
        const bool defined = symbol.shndx == vxloader::kShnAbs ||
                             symbol.shndx == vxloader::kShnCommon || placedSection;
        if (!defined || symbol.bind == vxloader::kStbLocal || symbol.name.empty())
            continue;
        FUZZ_CHECK(next < placed.definitions.size());
        const vxloader::ModuleSymbol& entered = placed.definitions[next++];
        FUZZ_CHECK(entered.name == symbol.name);
        if (symbol.shndx == vxloader::kShnAbs) {
            FUZZ_CHECK(entered.address == symbol.value);
            continue;
        }
        const std::uint64_t offset = std::uint64_t{entered.address} - placed.address;
        FUZZ_CHECK(entered.address >= placed.address && offset + symbol.size <= placed.size);
    }
    FUZZ_CHECK(next == placed.definitions.size());
    for (std::uint32_t table : {placed.ctors, placed.dtors}) {
        if (table == 0)
            continue;
        bool inSection = false, ends = false;
        for (std::size_t i = 1; i < object.sections.size() && !inSection; ++i) {
            const std::uint32_t at = placed.sectionAddress[i];
            const std::uint32_t sectionSize = object.sections[i].size;
            if (!chosen[i] || table < at || table - at > sectionSize)
                continue;
            inSection = true;
            for (std::uint64_t k = table - at; !ends && k + 4 <= sectionSize; k += 4)
                ends = vxloader::readBe32(placed.host + (at - kBase) + k) == 0;
        }
        FUZZ_CHECK(inSection && ends);
    }
    if (placed.ehFrame != 0) {
        for (std::size_t i = 1; i < object.sections.size(); ++i) {
            if (chosen[i] && placed.sectionAddress[i] == placed.ehFrame &&
                object.sections[i].name == ".eh_frame") {
                FUZZ_CHECK(framesHold(placed.host + (placed.ehFrame - kBase),
                                      object.sections[i].size, placed.ehFrame, placed));
                break;
            }
        }
    }
}

// Writes v at data[at, at + 4) in the target's byte order, inside size.
void put32(std::uint8_t* data, std::size_t size, std::uint64_t at, std::uint32_t v) {
    if (at + 4 <= size)
        vxloader::writeBe32(data + at, v);
}

// One aimed mutation of an object the reader takes; false when there was
// nothing to aim at.
bool mutateAimed(std::uint8_t* data, std::size_t size, std::mt19937& random) {
    vxloader::ElfObject object;
    std::string why;
    if (!vxloader::readElfObject(data, size, &object, &why))
        return false;
    std::uint32_t symtab = 0, frames = 0;
    for (std::uint32_t i = 1; i < object.sections.size(); ++i) {
        if (object.sections[i].type == vxloader::kShtSymtab)
            symtab = i;
        if (object.sections[i].name == ".eh_frame" && frames == 0)
            frames = i;
    }
    const std::uint32_t interesting[] = {
        0, 1, 4, 0x10, 0x40, 0x7ffffff0, 0xfffffff0, 0xffffffff, 0x01000000, 0x1b, 0x00001000};
    auto pick = [&](std::uint32_t around) {
        switch (random() % 4) {
        case 0:
            return interesting[random() % (sizeof interesting / sizeof interesting[0])];
        case 1:
            return around + static_cast<std::uint32_t>(random() % 9) - 4;
        default:
            return static_cast<std::uint32_t>(random());
        }
    };
    switch (random() % 3) {
    case 0: { // a symbol: _ctors and _dtors first
        if (symtab == 0 || object.symbols.size() < 2)
            return false;
        std::size_t index = 1 + random() % (object.symbols.size() - 1);
        for (std::size_t i = 1; i < object.symbols.size(); ++i)
            if ((object.symbols[i].name == "_ctors" || object.symbols[i].name == "_dtors") &&
                random() % 2 == 0)
                index = i;
        const vxloader::ElfSymbol& symbol = object.symbols[index];
        const std::uint64_t at = object.sections[symtab].offset + std::uint64_t{index} * 16;
        const std::uint32_t sectionSize =
            symbol.shndx < object.sections.size() ? object.sections[symbol.shndx].size : 0;
        switch (random() % 3) {
        case 0:
            put32(data, size, at + 4, pick(random() % 2 ? sectionSize : symbol.value));
            break;
        case 1:
            put32(data, size, at + 8, pick(sectionSize - symbol.value));
            break;
        default: {
            const std::uint16_t choices[] = {
                vxloader::kShnAbs, vxloader::kShnCommon,
                static_cast<std::uint16_t>(random() % object.sections.size())};
            if (at + 16 <= size)
                vxloader::writeBe16(data + at + 14, choices[random() % 3]);
        }
        }
        return true;
    }
    case 1: { // a word of the frame list
        if (frames == 0 || object.sections[frames].size < 4)
            return false;
        const vxloader::ElfSection& section = object.sections[frames];
        const std::uint64_t at = section.offset + (random() % (section.size / 4)) * 4;
        put32(data, size, at, pick(vxelf::readBe32(data + at)));
        return true;
    }
    default: { // the addend of a relocation of the frame list
        for (const vxloader::ElfRelocations& relocations : object.relocations) {
            if (relocations.target != frames || relocations.entries.empty())
                continue;
            const std::size_t entry = random() % relocations.entries.size();
            const std::uint64_t at =
                object.sections[relocations.section].offset + std::uint64_t{entry} * 12 + 8;
            put32(data, size, at,
                  pick(static_cast<std::uint32_t>(relocations.entries[entry].addend)));
            return true;
        }
        return false;
    }
    }
}

int g_nextHandle = 1;

} // namespace

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t maxSize);

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size,
                                               std::size_t maxSize, unsigned int seed) {
    std::mt19937 random(seed);
    if (random() % 2 == 0 && mutateAimed(data, size, random))
        return size;
    return LLVMFuzzerMutate(data, size, maxSize);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    BufferMemory memory;
    vxloader::TargetLoadSetup setup;
    setup.memory = &memory;
    setup.resolve = &resolve;
    setup.start = false;
    const int modules = vxSymTblModuleCount();
    const int handle = g_nextHandle++;
    std::string why;
    vxloader::TargetModule* module = vxloader::loadTargetObject(data, size, handle, setup, &why);
    if (module == nullptr) {
        FUZZ_CHECK(!why.empty());
        FUZZ_CHECK(memory.live == 0);
        FUZZ_CHECK(vxSymTblModuleCount() == modules);
        return 0;
    }
    FUZZ_CHECK(memory.live == 1);
    FUZZ_CHECK(vxSymTblModuleCount() == modules + 1);
    vxloader::ElfObject object;
    std::string again;
    FUZZ_CHECK(vxloader::readElfObject(data, size, &object, &again));
    const vxloader::PlacedObject& placed = vxloader::placedObjectOf(module);
    checkPlacement(object, placed, data);
    checkDefinitionsAndTables(object, placed);
    std::vector<std::string> names;
    for (const vxloader::ModuleSymbol& symbol : placed.definitions)
        if (symbol.exported)
            names.push_back(symbol.name);
    for (const vxloader::ModuleSymbol& symbol : placed.definitions) {
        if (!symbol.exported)
            continue;
        char* value = nullptr;
        FUZZ_CHECK(symFindByNameInModule(sysSymTbl, const_cast<char*>(symbol.name.c_str()), handle,
                                         &value, nullptr) == OK);
        // A name defined more than once is found at one of its definitions.
        if (std::count(names.begin(), names.end(), symbol.name) == 1)
            FUZZ_CHECK(reinterpret_cast<std::uintptr_t>(value) == symbol.address);
    }
    vxloader::unloadTargetModule(module);
    FUZZ_CHECK(memory.live == 0);
    FUZZ_CHECK(vxSymTblModuleCount() == modules);
    for (const std::string& name : names) {
        char* value = nullptr;
        FUZZ_CHECK(symFindByNameInModule(sysSymTbl, const_cast<char*>(name.c_str()), handle, &value,
                                         nullptr) == ERROR);
    }
    return 0;
}
