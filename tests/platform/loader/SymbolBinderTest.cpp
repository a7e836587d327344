//===- SymbolBinderTest.cpp - Binding a target-form object's symbols ------===//

#include "ElfBuilder.h"

#include <ElfReader.h>
#include <SymbolBinder.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using elftest::Builder;

// Builds small ELF objects in memory, reads them back and checks which address bindSymbols gives
// each symbol, which definitions it enters for other modules and what it asks the resolver. Most
// tests go through bind(), which lays sections and common symbols out at fixed, separate address
// ranges, so that an expected address can be worked out from an index alone. Indices count from 1
// for the first section or symbol added, since ELF reserves entry 0 in both tables.
constexpr std::uint32_t kSectionBase = 0x10000000;

// Holds the outcome together with the inputs it came from. When ok is false, why carries the
// reason of whichever step failed, the reader or the binder.
struct Bound {
    bool ok = false;
    std::string why;
    vxloader::ElfObject object;
    std::vector<bool> placed;
    vxloader::BoundSymbols symbols;
    std::vector<std::string> asked; // what the resolver was asked, in order
};

// Reads the object and binds it: section i at kSectionBase + i * 0x1000,
// common symbol i at 0x20000000 + i * 0x10, undefined names from known.
Bound bind(Builder& builder, const std::map<std::string, std::uint32_t>& known) {
    Bound out;
    const std::vector<unsigned char> bytes = builder.build();
    // A reader failure returns with ok still false and symbols empty, so tests check ok before
    // they index into symbols.
    if (!vxloader::readElfObject(bytes.data(), bytes.size(), &out.object, &out.why))
        return out;
    out.placed = vxloader::selectSections(out.object);
    // A section that was not selected keeps address 0, so a symbol wrongly bound to it shows up as
    // a tiny address instead of one above kSectionBase.
    std::vector<std::uint32_t> sections(out.object.sections.size(), 0);
    for (std::size_t i = 0; i < sections.size(); ++i)
        sections[i] = out.placed[i] ? kSectionBase + static_cast<std::uint32_t>(i) * 0x1000 : 0;
    // Indexed by symbol number, not by a count of commons: every symbol has a slot, though only
    // common ones need it.
    std::vector<std::uint32_t> commons(out.object.symbols.size(), 0);
    for (std::size_t i = 0; i < commons.size(); ++i)
        commons[i] = 0x20000000 + static_cast<std::uint32_t>(i) * 0x10;
    // The name is recorded before the lookup, so asked also lists names that were not found.
    const vxloader::SymbolResolver resolve = [&](const std::string& name, std::uint32_t* value) {
        out.asked.push_back(name);
        auto found = known.find(name);
        if (found == known.end())
            return false;
        *value = found->second;
        return true;
    };
    out.ok = vxloader::bindSymbols(out.object, out.placed, sections, commons, resolve, &out.symbols,
                                   &out.why);
    return out;
}

// An ELF symbol entry holds its section index in 16 bits, while Builder::section returns 32.
std::uint16_t idx(std::uint32_t section) {
    return static_cast<std::uint16_t>(section);
}

TEST(SymbolBinderTest, BindsDefinitionsToTheirSectionAndUndefinedSymbolsThroughTheResolver) {
    Builder b;
    const std::uint32_t text = b.section({".text", 1, 0x6, std::vector<unsigned char>(32, 0)});
    // The fields are name, value, size, binding, type and section index. Here binding 0 is local
    // and 1 global, section 0 is undefined and 0xfff1 marks an absolute value that gets no section
    // base.
    b.symbol({"local", 4, 0, 0, 2, idx(text)});
    b.symbol({"entry", 8, 0, 1, 2, idx(text)});
    b.symbol({"semTake", 0, 0, 1, 0, 0});
    b.symbol({"absolute", 0x1234, 0, 1, 0, 0xfff1});
    Bound r = bind(b, {{"semTake", 0x0badf00c}});
    ASSERT_TRUE(r.ok) << r.why;
    EXPECT_EQ(r.symbols.address[1], kSectionBase + 0x1000 + 4);
    EXPECT_EQ(r.symbols.address[2], kSectionBase + 0x1000 + 8);
    EXPECT_EQ(r.symbols.address[3], 0x0badf00cu);
    EXPECT_EQ(r.symbols.address[4], 0x1234u);
    // The module enters its global definitions only, code marked as such.
    ASSERT_EQ(r.symbols.definitions.size(), 2u);
    EXPECT_EQ(r.symbols.definitions[0].name, "entry");
    EXPECT_TRUE(r.symbols.definitions[0].text);
    EXPECT_EQ(r.symbols.definitions[1].name, "absolute");
    // Only the undefined symbol reaches the resolver; local, global and absolute definitions are
    // bound without it.
    EXPECT_EQ(r.asked, std::vector<std::string>{"semTake"});
}

TEST(SymbolBinderTest, AnUnresolvedSymbolRefusesWithItsName) {
    Builder b;
    b.section({".text", 1, 0x6, std::vector<unsigned char>(4, 0)});
    b.symbol({"semTake", 0, 0, 1, 0, 0});
    b.symbol({"vokMissingFunction", 0, 0, 1, 0, 0});
    Bound r = bind(b, {{"semTake", 0x100}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.why, "undefined symbol: vokMissingFunction");
}

// Calls bindSymbols directly because bind() does not pass the optional list of unresolved names.
TEST(SymbolBinderTest, EveryUnresolvedSymbolIsListedWhenAskedAndTheFirstIsTheReason) {
    Builder b;
    b.section({".text", 1, 0x6, std::vector<unsigned char>(4, 0)});
    b.symbol({"vokFirstMissing", 0, 0, 1, 0, 0});
    b.symbol({"semTake", 0, 0, 1, 0, 0});
    b.symbol({"optionalHook", 0, 0, 2, 0, 0});
    b.symbol({"vokSecondMissing", 0, 0, 1, 0, 0});
    const std::vector<unsigned char> bytes = b.build();
    vxloader::ElfObject object;
    std::string why;
    ASSERT_TRUE(vxloader::readElfObject(bytes.data(), bytes.size(), &object, &why)) << why;
    const std::vector<bool> placed = vxloader::selectSections(object);
    const std::vector<std::uint32_t> addresses(object.sections.size(), 0x1000);
    const std::vector<std::uint32_t> commons(object.symbols.size(), 0);
    // Writes a value even when it answers false, so the return value alone must decide whether a
    // name is resolved.
    const vxloader::SymbolResolver resolve = [](const std::string& name, std::uint32_t* value) {
        *value = 0x100;
        return name == "semTake";
    };
    vxloader::BoundSymbols bound;
    std::vector<std::string> unresolved;
    EXPECT_FALSE(vxloader::bindSymbols(object, placed, addresses, commons, resolve, &bound, &why,
                                       &unresolved));
    EXPECT_EQ(why, "undefined symbol: vokFirstMissing");
    // optionalHook is missing from the list because its binding is 2, weak, and a weak reference
    // may stay undefined.
    EXPECT_EQ(unresolved, (std::vector<std::string>{"vokFirstMissing", "vokSecondMissing"}));
}

// Weak references are still offered to the resolver; only when it does not know the name does the
// address become 0 without failing the bind.
TEST(SymbolBinderTest, AWeakUndefinedSymbolNothingDefinesIsZeroAndAKnownOneIsBound) {
    Builder b;
    b.section({".text", 1, 0x6, std::vector<unsigned char>(4, 0)});
    b.symbol({"optionalHook", 0, 0, 2, 2, 0});
    b.symbol({"presentHook", 0, 0, 2, 2, 0});
    Bound r = bind(b, {{"presentHook", 0x4444}});
    ASSERT_TRUE(r.ok) << r.why;
    EXPECT_EQ(r.symbols.address[1], 0u);
    EXPECT_EQ(r.symbols.address[2], 0x4444u);
}

TEST(SymbolBinderTest, TheModulesOwnWeakDefinitionIsUsedAndEnteredRatherThanLookedUp) {
    Builder b;
    const std::uint32_t text = b.section({".text", 1, 0x6, std::vector<unsigned char>(16, 0)});
    b.symbol({"_ZN3Foo3barEv", 8, 0, 2, 2, idx(text)});
    // The resolver could offer 0x9999 for the same name, which would show in the address if the
    // module's own definition did not win.
    Bound r = bind(b, {{"_ZN3Foo3barEv", 0x9999}});
    ASSERT_TRUE(r.ok) << r.why;
    EXPECT_EQ(r.symbols.address[1], kSectionBase + 0x1000 + 8);
    EXPECT_TRUE(r.asked.empty());
    ASSERT_EQ(r.symbols.definitions.size(), 1u);
}

// Hidden symbols still get an entry in definitions, so its size is 2; the exported flag tells the
// two apart.
TEST(SymbolBinderTest, AHiddenDefinitionServesTheModuleButIsNotExported) {
    Builder b;
    const std::uint32_t text = b.section({".text", 1, 0x6, std::vector<unsigned char>(16, 0)});
    b.symbol({"_ZN2ka3tov6detail6helperEv", 4, 0, 1, 2, idx(text), 2}); // STV_HIDDEN
    b.symbol({"vokGetConfiguration", 8, 0, 1, 2, idx(text), 0});
    Bound r = bind(b, {});
    ASSERT_TRUE(r.ok) << r.why;
    EXPECT_EQ(r.symbols.address[1], kSectionBase + 0x1000 + 4);
    ASSERT_EQ(r.symbols.definitions.size(), 2u);
    EXPECT_FALSE(r.symbols.definitions[0].exported);
    EXPECT_TRUE(r.symbols.definitions[1].exported);
}

TEST(SymbolBinderTest, ACommonSymbolGetsItsOwnPlaceAndIsEntered) {
    Builder b;
    b.section({".text", 1, 0x6, std::vector<unsigned char>(4, 0)});
    // Section index 0xfff2 marks a common symbol, whose value 8 is an alignment and not an offset.
    // The address comes from the commons slot of symbol 1: 0x20000000 + 1 * 0x10.
    b.symbol({"sharedCounter", 8, 4, 1, 1, 0xfff2});
    Bound r = bind(b, {{"sharedCounter", 0x7777}});
    ASSERT_TRUE(r.ok) << r.why;
    EXPECT_EQ(r.symbols.address[1], 0x20000010u);
    ASSERT_EQ(r.symbols.definitions.size(), 1u);
    EXPECT_EQ(r.symbols.definitions[0].address, 0x20000010u);
    EXPECT_TRUE(r.asked.empty());
}

// Both groups are signed by the same name, so the first is kept and the second section is not
// placed. bind() gives an unplaced section address 0, hence the dropped copy's symbol has to take
// the kept one's address.
TEST(SymbolBinderTest, OneCopyOfAComdatGroupIsKeptAndTheOtherCopysSymbolsBindToIt) {
    Builder b;
    const std::uint32_t first =
        b.section({".text._ZN1XC2Ev", 1, 0x206, std::vector<unsigned char>(8, 0)});
    const std::uint32_t second =
        b.section({".text._ZN1XC2Ev", 1, 0x206, std::vector<unsigned char>(8, 0)});
    const std::uint32_t data = b.section({".data", 1, 0x3, std::vector<unsigned char>(4, 0)});
    const std::uint32_t keptSymbol = b.symbol({"_ZN1XC2Ev", 0, 8, 2, 2, idx(first)});
    const std::uint32_t droppedSymbol = b.symbol({"_ZN1XC2Ev", 0, 8, 2, 2, idx(second)});
    b.group({keptSymbol, {first}});
    b.group({droppedSymbol, {second}});
    // Makes .data refer to the dropped copy's symbol, as a relocation from kept code or data may
    // do.
    b.rela({data, 0, 1, droppedSymbol, 0});
    Bound r = bind(b, {});
    ASSERT_TRUE(r.ok) << r.why;
    EXPECT_TRUE(r.placed[first]);
    EXPECT_FALSE(r.placed[second]);
    EXPECT_TRUE(r.placed[data]);
    EXPECT_EQ(r.symbols.address[droppedSymbol], r.symbols.address[keptSymbol]);
    EXPECT_EQ(r.symbols.address[keptSymbol], kSectionBase + first * 0x1000);
    // The two symbols share one name and one address, so the name is entered once.
    ASSERT_EQ(r.symbols.definitions.size(), 1u);
    EXPECT_TRUE(r.asked.empty());
}

} // namespace
