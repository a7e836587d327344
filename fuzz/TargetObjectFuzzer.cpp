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
//  - unloading gives back the block and removes the module's symbols.
//
// Undefined symbols resolve when their name's hash is even, so inputs reach
// both the refusal and the load.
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

int g_nextHandle = 1;

} // namespace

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
