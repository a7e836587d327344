//===- Scenarios.h - The stub's scenarios for the schedule explorer -*- C++ -*-===//
//
// A scenario is two or three tasks that each make one or two calls, against
// a root of fixture modules, and what must hold when they are done. The
// explorer runs it under every schedule to the bound; a scenario the docs
// call supported must show no finding, one that shows a limit the docs
// name must show it.
//===----------------------------------------------------------------------===//
#ifndef VOK_EXPLORE_SCENARIOS_H
#define VOK_EXPLORE_SCENARIOS_H

#include "Explorer.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace vok_explore {

/// What a call does.
enum class Op {
    Open,         ///< vokOpenStorage(arg, 1, &slot)
    Create,       ///< vokCreateStorage(arg, 1, &slot)
    Get,          ///< vokGetConfiguration(arg, 1, &slot)
    GetEx,        ///< vokGetConfigurationEx with server and arg
    CreateConfig, ///< vokCreateConfiguration(arg)
    Init,         ///< vokInitialize()
    Finalize,     ///< vokFinalize()
    Lookup,       ///< symFindByName(sysSymTbl, symbol): OK or ERROR
};

/// One call of a task and what it must answer.
struct Call {
    Op op;
    std::int32_t arg;
    std::int32_t answer;
    const char16_t* server = nullptr; ///< GetEx
    const char* symbol = nullptr;     ///< Lookup
};

/// What exists before the tasks start.
enum Setup : unsigned {
    kNothing = 0,
    kRuntime = 1,       ///< vokInitialize() ran: the runtime exists, one reference
    kDefaultLoaded = 2, ///< a request loaded vokin.out (and made the runtime)
    kHoldLoaded = 4,    ///< hold.out is loaded and the recorder frees its handle
};

/// A registry record that must be there at the end.
struct Record {
    const char16_t* file; ///< in /c/tarva/system
    bool loaded;          ///< its module loaded (else a failed record)
};

/// What the explorer must see.
enum class Expect {
    NoFinding, ///< every schedule passes: the docs call this supported
    Deadlock,  ///< some schedule deadlocks: a limit that the docs name
    Skip,      ///< not run in this form
};

struct Scenario {
    const char* name;
    const char* root; ///< the fixture root
    unsigned setup;
    std::vector<std::vector<Call>> tasks;
    /// Each "module entry value" that the fixtures must have recorded, in
    /// any order: an entry's arg1, a constructor's status.
    std::vector<const char*> recorded;
    /// The runtime's reference count, which may depend on the order of the
    /// calls (a first vokInitialize leaves 1, a later one adds 1); 0 for no
    /// runtime.
    std::uint32_t fewestReferences;
    std::uint32_t mostReferences;
    std::vector<Record> registry;
    Expect shared; ///< in the shared form
    Expect target; ///< in the target form (ppc-dkm, under qemu-ppc)
    /// For a limit: where the docs name it. For a supported scenario that
    /// old code got wrong: which seeded build must find it.
    const char* note = nullptr;
    const char* catches = nullptr;
};

/// The table.
const std::vector<Scenario>& scenarios();

/// A session that runs the scenario against the fixtures of one form.
vokexplore::SessionFactory sessionFor(const Scenario& scenario, bool targetForm);

} // namespace vok_explore

#endif // VOK_EXPLORE_SCENARIOS_H
