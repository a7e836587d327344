//===- ObjectPlacer.cpp - Placing a relocatable object in memory ----------===//

#include "ObjectPlacer.h"

#include "FrameList.h"
#include "PpcRelocator.h"

#include <cstring>
#include <map>

namespace vxloader {
namespace {

// Turns a relocatable object into a relocated block of memory, with placeObject driving helpers
// that all work from one Layout. planLayout fixes each offset before any memory exists; the same
// offsets then locate bytes through the host pointer and, added to the block's target address,
// give the addresses that symbols and relocations use. Copying comes before binding, binding
// before relocation, and the startup table and frame list checks come last because they read
// relocated bytes. A failing step stops the chain and the block is released. alignUp works by
// masking, so its alignment must be a power of two.
std::uint64_t alignUp(std::uint64_t value, std::uint64_t alignment) {
    return (value + alignment - 1) & ~(alignment - 1);
}

// Offsets count from the block's start and are kept in 64 bits, so that placeObject can compare
// the total with kMaxModuleSize before narrowing it to 32 bits.
struct Layout {
    // An entry stays 0 for a section that is not placed, which is also the valid offset of the
    // first code section; ask the placed flags, not this value.
    std::vector<std::uint64_t> sectionOffset; // per section
    std::vector<std::uint64_t> commonOffset;  // per symbol
    std::uint64_t islandOffset = 0;
    std::uint32_t islandCount = 0;
    std::uint64_t codeSize = 0;
    std::uint64_t size = 0;
    // Index 0 can stand for none because the section loops start at 1.
    std::uint32_t ehFrame = 0; // section index, 0 for none
};

bool isCode(const ElfSection& section) {
    return (section.flags & kShfExecinstr) != 0;
}

// Makes two passes over the sections, code then the rest, with one running offset. For example,
// 0x104 bytes of code and two REL24 relocations put the islands at 0x104..0x124, round codeSize to
// 0x1000 and start the data there.
Layout planLayout(const ElfObject& object, const std::vector<bool>& placed) {
    Layout layout;
    layout.sectionOffset.assign(object.sections.size(), 0);
    layout.commonOffset.assign(object.symbols.size(), 0);
    std::uint64_t at = 0;
    for (std::size_t i = 1; i < object.sections.size(); ++i) {
        if (!placed[i] || !isCode(object.sections[i]))
            continue;
        at = alignUp(at, object.sections[i].align);
        layout.sectionOffset[i] = at;
        at += object.sections[i].size;
    }
    // One island per REL24 relocation at most, right after the code so that
    // every branch in a module below 32 MiB reaches them.
    for (const ElfRelocations& relocations : object.relocations) {
        // Must skip the same relocation lists as relocate does, so that the count covers each
        // island that relocate may ask for.
        if (!placed[relocations.target])
            continue;
        for (const ElfRela& rela : relocations.entries)
            if (rela.type == kRPpcRel24)
                ++layout.islandCount;
    }
    // Islands are made of 4-byte instructions, and a code section's size need not be a multiple of
    // four.
    at = alignUp(at, 4);
    layout.islandOffset = at;
    at += std::uint64_t{layout.islandCount} * kIslandSize;
    // Rounding to a page keeps code and data off a shared page, so the two parts can be given
    // different page protection.
    layout.codeSize = alignUp(at, kPageSize);
    at = layout.codeSize;
    for (std::size_t i = 1; i < object.sections.size(); ++i) {
        const ElfSection& section = object.sections[i];
        if (!placed[i] || isCode(section))
            continue;
        at = alignUp(at, section.align);
        layout.sectionOffset[i] = at;
        at += section.size;
        // The first non-empty .eh_frame is the one recorded, followed by a zero word, checked and
        // reported; a later one is laid out as ordinary data.
        if (layout.ehFrame == 0 && section.name == ".eh_frame" && section.size != 0) {
            layout.ehFrame = static_cast<std::uint32_t>(i);
            // With the section ending at 0x103e, the offset moves to 0x1040 and then past the word
            // to 0x1044. Nothing writes that word: it is zero because ModuleMemory::allocate gives
            // zero-filled memory.
            at = alignUp(at, 4) + 4; // the zero word that ends the frame list
        }
    }
    for (std::size_t i = 1; i < object.symbols.size(); ++i) {
        const ElfSymbol& symbol = object.symbols[i];
        if (symbol.shndx != kShnCommon)
            continue;
        // For a common symbol ELF keeps the required alignment in the value field, not an address.
        at = alignUp(at, symbol.value);
        layout.commonOffset[i] = at;
        at += symbol.size;
    }
    // An object with nothing to place still gets one page, so allocate is not asked for zero
    // bytes.
    layout.size = alignUp(at == 0 ? 1 : at, kPageSize);
    return layout;
}

// Hands out the module's branch islands, one per target.
class Islands {
public:
    Islands(unsigned char* host, std::uint32_t address, std::uint32_t count)
        : m_host(host), m_address(address), m_count(count) {}

    // Returns the island already made for target, or writes a new one in the next free slot. Ten
    // far calls to one function thus share a single island, and the slots planned per relocation
    // are an upper bound.
    std::uint32_t to(std::uint32_t target) {
        auto known = m_made.find(target);
        if (known != m_made.end())
            return known->second;
        // 0 tells the relocator that no island can be had, which it reports as a branch out of
        // range.
        if (m_used == m_count)
            return 0;
        const std::uint32_t offset = m_used++ * kIslandSize;
        writeBranchIsland(m_host + offset, target);
        const std::uint32_t island = m_address + offset;
        m_made.emplace(target, island);
        return island;
    }

private:
    unsigned char* m_host;
    std::uint32_t m_address;
    std::uint32_t m_count;
    std::uint32_t m_used = 0;
    std::map<std::uint32_t, std::uint32_t> m_made;
};

// Patches bytes through the host pointer while computing with target addresses, so the two must
// advance by the same rela.offset. It stops at the first relocation that fails, leaving the block
// partly patched for the caller to release.
bool relocate(const ElfObject& object, const std::vector<bool>& placed, const Layout& layout,
              const BoundSymbols& bound, PlacedObject* out, std::string* why) {
    Islands islands(out->host + layout.islandOffset,
                    out->address + static_cast<std::uint32_t>(layout.islandOffset),
                    layout.islandCount);
    // The lambda holds a reference to the local islands, so it must not outlive this call.
    const IslandMaker makeIsland = [&islands](std::uint32_t target) { return islands.to(target); };
    for (const ElfRelocations& relocations : object.relocations) {
        if (!placed[relocations.target])
            continue; // debugging data, or a discarded group copy
        const std::string& name = object.sections[relocations.target].name;
        unsigned char* base = out->host + layout.sectionOffset[relocations.target];
        const std::uint32_t address = out->sectionAddress[relocations.target];
        for (const ElfRela& rela : relocations.entries) {
            if (!applyRelocation(rela.type, base + rela.offset, address + rela.offset,
                                 bound.address[rela.symbol], rela.addend, makeIsland, name, why))
                return false;
        }
    }
    return true;
}

// The frame list the loader registers, relocated, as the unwinder reads it.
bool checkFrames(const ElfObject& object, const Layout& layout, const PlacedObject& out,
                 std::string* why) {
    const ModuleExtent module{out.address, out.size, out.codeSize};
    return checkFrameList(out.host + layout.sectionOffset[layout.ehFrame],
                          object.sections[layout.ehFrame].size, out.sectionAddress[layout.ehFrame],
                          module, why);
}

// The constructor and destructor tables the loader runs: _ctors and _dtors
// lie in a placed section of the module, and their null entry inside it, so
// that the table run never leaves the module's memory.
bool checkStartupTables(const ElfObject& object, const std::vector<bool>& placed,
                        const Layout& layout, const PlacedObject& out, std::string* why) {
    for (const ElfSymbol& symbol : object.symbols) {
        // Local symbols of these names and mere references to them are not the module's tables.
        // Past this test, the absolute and common indexes are refused before shndx is used to
        // index the sections.
        if (symbol.bind == kStbLocal || symbol.shndx == kShnUndef ||
            (symbol.name != "_ctors" && symbol.name != "_dtors"))
            continue;
        const char* name = symbol.name.c_str();
        if (symbol.shndx == kShnAbs)
            return refuse(why, "%s is absolute (0x%x), not in a loaded section of the module", name,
                          static_cast<unsigned>(symbol.value));
        if (symbol.shndx == kShnCommon)
            return refuse(why, "%s is a common symbol, not in a loaded section of the module",
                          name);
        const ElfSection& section = object.sections[symbol.shndx];
        if (!placed[symbol.shndx]) {
            if ((section.flags & kShfAlloc) != 0)
                continue; // a discarded group copy: bound to the kept one
            return refuse(why, "%s lies in %s, which is not loaded", name, section.name.c_str());
        }
        const unsigned char* table = out.host + layout.sectionOffset[symbol.shndx];
        bool ends = false;
        // Requires a whole 4-byte entry inside the section: in a section of 12 bytes, a table at 4
        // has entries at 4 and 8, and one of them must be zero. A symbol value at or beyond the
        // section's end finds no entry and is refused.
        for (std::uint64_t at = symbol.value; !ends && at + 4 <= section.size; at += 4)
            ends = readBe32(table + at) == 0;
        if (!ends)
            return refuse(why, "the %s table runs past the end of %s without its null entry", name,
                          section.name.c_str());
    }
    return true;
}

} // namespace

bool placeObject(const unsigned char* data, std::size_t size, ModuleMemory& memory,
                 const SymbolResolver& resolve, PlacedObject* placed, std::string* why) {
    *placed = PlacedObject();
    ElfObject object;
    if (!readElfObject(data, size, &object, why))
        return false;
    const std::vector<bool> chosen = selectSections(object);
    const Layout layout = planLayout(object, chosen);
    // Has to precede the casts below, which would cut a larger size to its low 32 bits.
    if (layout.size > kMaxModuleSize) {
        *why = "the module needs more than 64 MiB of memory";
        return false;
    }
    PlacedObject out;
    out.size = static_cast<std::uint32_t>(layout.size);
    out.codeSize = static_cast<std::uint32_t>(layout.codeSize);
    if (!memory.allocate(out.size, out.codeSize, &out.host, &out.address)) {
        *why = "out of memory";
        return false;
    }
    out.sectionAddress.assign(object.sections.size(), 0);
    std::vector<std::uint32_t> commonAddress(object.symbols.size(), 0);
    for (std::size_t i = 1; i < object.sections.size(); ++i) {
        if (!chosen[i])
            continue;
        const ElfSection& section = object.sections[i];
        out.sectionAddress[i] = out.address + static_cast<std::uint32_t>(layout.sectionOffset[i]);
        // A NOBITS section has no bytes in the file; its memory stays as the zeros that allocate
        // gave.
        if (section.type != kShtNobits && section.size != 0)
            std::memcpy(out.host + layout.sectionOffset[i], data + section.offset, section.size);
    }
    // Entries of symbols that are not common come out as the block's start and carry no meaning.
    for (std::size_t i = 1; i < object.symbols.size(); ++i)
        commonAddress[i] = out.address + static_cast<std::uint32_t>(layout.commonOffset[i]);
    BoundSymbols bound;
    // The order matters: relocate needs the addresses bindSymbols fills in, and before relocation
    // the tables and frame records still hold the object file's bytes, where an entry awaiting its
    // address may read as zero.
    try {
        if (!bindSymbols(object, chosen, out.sectionAddress, commonAddress, resolve, &bound, why) ||
            !relocate(object, chosen, layout, bound, &out, why) ||
            !checkStartupTables(object, chosen, layout, out, why) ||
            (layout.ehFrame != 0 && !checkFrames(object, layout, out, why))) {
            memory.release(out.host, out.size);
            return false;
        }
    } catch (...) {
        // The block is a raw pointer that no destructor frees, so an exception, such as a failed
        // allocation in a container, has to give it back here before passing on.
        memory.release(out.host, out.size);
        throw;
    }
    out.definitions = std::move(bound.definitions);
    for (const ModuleSymbol& symbol : out.definitions) {
        // The first definition of each name wins, and 0 doubles as not found yet.
        if (symbol.name == "_ctors" && out.ctors == 0)
            out.ctors = symbol.address;
        else if (symbol.name == "_dtors" && out.dtors == 0)
            out.dtors = symbol.address;
    }
    if (layout.ehFrame != 0)
        out.ehFrame = out.sectionAddress[layout.ehFrame];
    *placed = std::move(out);
    return true;
}

} // namespace vxloader
