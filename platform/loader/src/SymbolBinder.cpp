//===- SymbolBinder.cpp - Binding a relocatable object's symbols ----------===//

#include "SymbolBinder.h"

#include <map>
#include <set>

namespace vxloader {

// Settles what part of an object occupies memory, then gives its symbols 32-bit addresses. The
// flags returned here are the placed argument of bindSymbols, which also needs the section and
// common addresses chosen in between. Binding takes two passes over the symbol table: the first
// computes addresses the object itself determines and collects definitions by name, the second
// settles the remaining symbols by name. No state survives between calls; results go out through
// the return values and the output pointers.
std::vector<bool> selectSections(const ElfObject& object) {
    std::vector<bool> placed(object.sections.size(), false);
    for (std::size_t i = 1; i < object.sections.size(); ++i)
        placed[i] =
            (object.sections[i].flags & kShfAlloc) != 0 && object.sections[i].type != kShtGroup;
    std::set<std::string> signatures;
    for (const ElfGroup& group : object.groups) {
        if (!group.comdat)
            continue;
        // The first group with a given signature name inserts it and keeps its members. With two
        // groups signed "f", the second insert fails and its members are cleared below.
        if (signatures.insert(object.symbols[group.signature].name).second)
            continue;
        for (std::uint32_t member : group.members)
            placed[member] = false;
    }
    return placed;
}

namespace {

// The bound on reserved indexes keeps absolute and common symbols out, so a true result means
// shndx can index the section list.
bool isDefinedIn(const ElfSymbol& symbol, std::size_t sections) {
    return symbol.shndx != kShnUndef && symbol.shndx < kShnLoreserve && symbol.shndx < sections;
}

} // namespace

bool bindSymbols(const ElfObject& object, const std::vector<bool>& placed,
                 const std::vector<std::uint32_t>& sectionAddress,
                 const std::vector<std::uint32_t>& commonAddress, const SymbolResolver& resolve,
                 BoundSymbols* bound, std::string* why, std::vector<std::string>* unresolved) {
    const std::size_t count = object.symbols.size();
    bound->address.assign(count, 0);
    bound->definitions.clear();
    // The non-local symbols the module keeps a definition of, by name.
    std::map<std::string, std::size_t> kept;
    std::vector<bool> defined(count, false);
    std::vector<bool> pending(count, false); // bound by name below
    bool missing = false;                    // an undefined symbol nothing defines
    for (std::size_t i = 1; i < count; ++i) {
        const ElfSymbol& symbol = object.symbols[i];
        if (symbol.shndx == kShnAbs) {
            bound->address[i] = symbol.value;
            defined[i] = true;
        } else if (symbol.shndx == kShnCommon) {
            bound->address[i] = commonAddress[i];
            defined[i] = true;
        } else if (isDefinedIn(symbol, object.sections.size()) && placed[symbol.shndx]) {
            // A section at 0x1000 and a value of 0x20 give 0x1020.
            bound->address[i] = sectionAddress[symbol.shndx] + symbol.value;
            defined[i] = true;
        } else if (isDefinedIn(symbol, object.sections.size()) &&
                   (object.sections[symbol.shndx].flags & kShfAlloc) != 0) {
            pending[i] = true; // in a discarded group copy: bound to the kept one
            continue;
        } else if (isDefinedIn(symbol, object.sections.size())) {
            // In a section that is not loaded (debugging data): its offset.
            bound->address[i] = symbol.value;
            continue;
        } else {
            pending[i] = true; // undefined
        }
        if (defined[i] && symbol.bind != kStbLocal && !symbol.name.empty()) {
            // emplace leaves an existing entry alone, so the first definition of a name is the one
            // later lookups find.
            kept.emplace(symbol.name, i);
            const bool text = symbol.type == kSttFunc ||
                              (isDefinedIn(symbol, object.sections.size()) &&
                               (object.sections[symbol.shndx].flags & kShfExecinstr) != 0);
            const bool exported =
                symbol.visibility != kStvHidden && symbol.visibility != kStvInternal;
            bound->definitions.push_back(
                ModuleSymbol{symbol.name, bound->address[i], text, exported});
        }
    }
    // A separate pass, because a kept definition may stand later in the table than the symbol that
    // needs it.
    for (std::size_t i = 1; i < count; ++i) {
        const ElfSymbol& symbol = object.symbols[i];
        if (!pending[i] || symbol.name.empty())
            continue; // an unnamed undefined symbol binds to 0
        auto own = kept.find(symbol.name);
        if (own != kept.end()) {
            bound->address[i] = bound->address[own->second];
            continue;
        }
        std::uint32_t address = 0;
        if (resolve && resolve(symbol.name, &address)) {
            bound->address[i] = address;
            continue;
        }
        // The address stays at the 0 assigned at the start.
        if (symbol.bind == kStbWeak)
            continue;
        if (!missing)
            *why = "undefined symbol: " + symbol.name;
        missing = true;
        // Without a list to fill, the first failure ends binding, and later pending symbols still
        // hold 0.
        if (unresolved == nullptr)
            return false;
        unresolved->push_back(symbol.name);
    }
    return !missing;
}

} // namespace vxloader
