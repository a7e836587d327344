//===- VokTakeSweepTest.cpp - Every lock take of every entry point refused --===//
//
// One table over the entry points, each in the states that change its path
// (nothing made yet, the runtime made, its module or component loaded), and
// each kernel semaphore take on that path. A case refuses that one take and
// no other (vxKernelFailSemTakesAfter), then checks what the call answered,
// that nothing of it ran half, that one runtime with the right reference
// count is left, and that the same call made again works. The last case of
// each path refuses the take after its last one: the call completes, and
// the refusal is still to come, so the path has exactly the takes listed.
//
// Each path lists its takes in the documented lock order: m_Guard, the load
// lock, the registry lock. A refused take of a lock the task does not hold
// yet fails the call with VOK_E_FAIL before it does anything under that
// lock; a refused take of a lock the task holds already (the load lock,
// taken again by the load itself, or the guard, taken again by a server
// entry that calls back into vokOpenStorage) changes nothing. A take of such
// a call back fails that call alone.
//===----------------------------------------------------------------------===//

#include "Globals.h"
#include "Runtime.h"
#include "StubTestSupport.h"
#include "osdep/OsMutex.h"

#include <semLib.h>
#include <vxHostKernel.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

namespace {

/// OpenCallingBack: vokOpenStorage of a server whose open entry calls
/// vokOpenStorage again (the "reentrant" root).
enum class Entry {
    Open,
    OpenCallingBack,
    Create,
    Get,
    GetEx,
    Get2,
    CreateConfiguration,
    Initialize,
    Finalize
};
enum class State { Fresh, RuntimeMade, Loaded };
/// Whose take: a lock the task takes anew, one it holds already, or a take
/// of the call that the server makes back into the stub.
enum class Take { Guard, Registry, Load, LoadAgain, GuardAgain, CallBackRegistry, None };

// Names for the cases, in the order of the enumerations.
const char* const kEntryNames[] = {"Open", "OpenCallingBack",     "Create",     "Get",     "GetEx",
                                   "Get2", "CreateConfiguration", "Initialize", "Finalize"};
const char* const kStateNames[] = {"Fresh", "RuntimeMade", "Loaded"};
const char* const kTakeNames[] = {"Guard",      "Registry",         "Load", "LoadAgain",
                                  "GuardAgain", "CallBackRegistry", "None"};

const char* nameOf(Entry entry) {
    return kEntryNames[static_cast<int>(entry)];
}
const char* nameOf(State state) {
    return kStateNames[static_cast<int>(state)];
}
const char* nameOf(Take take) {
    return kTakeNames[static_cast<int>(take)];
}

/// The takes of one entry point in one state, in order.
struct Path {
    Entry entry;
    State state;
    std::vector<Take> takes;
};

const std::vector<Take> kFirstLoad = {Take::Guard, Take::Registry, Take::Load, Take::Registry,
                                      Take::LoadAgain};
const std::vector<Take> kLoadUnguarded = {Take::Registry, Take::Load, Take::Registry,
                                          Take::LoadAgain};

const Path kPaths[] = {
    {Entry::Open, State::Fresh, kFirstLoad},
    {Entry::Open, State::RuntimeMade, kFirstLoad},
    {Entry::Open, State::Loaded, {Take::Guard, Take::Registry}},
    {Entry::OpenCallingBack,
     State::Loaded,
     {Take::Guard, Take::Registry, Take::GuardAgain, Take::CallBackRegistry}},
    {Entry::Create, State::Fresh, kFirstLoad},
    {Entry::Create, State::RuntimeMade, kFirstLoad},
    {Entry::Create, State::Loaded, {Take::Guard, Take::Registry}},
    {Entry::Get, State::Fresh, kFirstLoad},
    {Entry::Get, State::RuntimeMade, kLoadUnguarded},
    {Entry::Get, State::Loaded, {Take::Registry}},
    {Entry::GetEx, State::Fresh, kFirstLoad},
    {Entry::GetEx, State::RuntimeMade, kLoadUnguarded},
    {Entry::GetEx, State::Loaded, {Take::Registry}},
    {Entry::Get2, State::Fresh, kFirstLoad},
    {Entry::Get2, State::RuntimeMade, kLoadUnguarded},
    {Entry::Get2, State::Loaded, {Take::Registry}},
    {Entry::CreateConfiguration, State::Fresh, {Take::Load, Take::LoadAgain}},
    {Entry::CreateConfiguration, State::Loaded, {Take::Load}},
    {Entry::Initialize, State::Fresh, {Take::Guard}},
    {Entry::Initialize, State::RuntimeMade, {Take::Guard}},
    {Entry::Finalize, State::Fresh, {Take::Guard}},
    {Entry::Finalize, State::RuntimeMade, {Take::Guard}},
};

/// One case: the path's take number refused (the number of takes for the
/// case past its last).
struct SweepCase {
    Entry entry;
    State state;
    int refused;
    Take take;
};

void PrintTo(const SweepCase& c, std::ostream* os) {
    *os << nameOf(c.entry) << " " << nameOf(c.state) << ", take " << c.refused << " ("
        << nameOf(c.take) << ") refused";
}

std::vector<SweepCase> sweepCases() {
    std::vector<SweepCase> cases;
    for (const Path& path : kPaths) {
        for (std::size_t k = 0; k <= path.takes.size(); ++k)
            cases.push_back({path.entry, path.state, static_cast<int>(k),
                             k < path.takes.size() ? path.takes[k] : Take::None});
    }
    return cases;
}

bool routed(Entry entry) {
    return entry == Entry::Open || entry == Entry::OpenCallingBack || entry == Entry::Create ||
           entry == Entry::Get || entry == Entry::GetEx || entry == Entry::Get2;
}

constexpr std::int32_t kArg1 = 5;

/// Calls the entry point as a caller does: values 5 and 1 (so a server fills
/// the slot), the default module; 1 and 1 for the server that calls back.
std::int32_t call(Entry entry, void** slot) {
    StorageRequest request = makeRequest(sizeof(StorageRequest), 3, kArg1, 1, nullptr);
    switch (entry) {
    case Entry::Open:
        return vokOpenStorage(kArg1, 1, slot);
    case Entry::OpenCallingBack:
        return vokOpenStorage(1, 1, slot);
    case Entry::Create:
        return vokCreateStorage(kArg1, 1, slot);
    case Entry::Get:
        return vokGetConfiguration(kArg1, 1, slot);
    case Entry::GetEx:
        return vokGetConfigurationEx(&request, slot);
    case Entry::Get2:
        return vokGetConfiguration2(&request, slot);
    case Entry::CreateConfiguration:
        return vokCreateConfiguration(kArg1);
    case Entry::Initialize:
        return vokInitialize();
    case Entry::Finalize:
        return vokFinalize();
    }
    return 0;
}

/// What the call answers when no take is refused.
std::int32_t cleanAnswer(Entry entry) {
    if (entry == Entry::OpenCallingBack)
        return 1;
    if (routed(entry))
        return kArg1;
    if (entry == Entry::CreateConfiguration)
        return kArg1 + 1000;
    return 0;
}

/// What the recorder shows, as "module entry", for a call that completes;
/// callBackFailed: the server's call back into the stub was refused.
std::vector<std::string> recordsOf(Entry entry, bool callBackFailed) {
    switch (entry) {
    case Entry::Open:
        return {"vokin open"};
    case Entry::OpenCallingBack:
        // The call back is served first, from inside the outer call.
        if (callBackFailed)
            return {"vokin inner-failed", "vokin open"};
        return {"vokin open", "vokin inner-ok", "vokin open"};
    case Entry::Create:
        return {"vokin create"};
    case Entry::Get:
    case Entry::GetEx:
    case Entry::Get2:
        return {"vokin get"};
    case Entry::CreateConfiguration:
        return {"vokin.dll create-config"};
    case Entry::Initialize:
    case Entry::Finalize:
        break;
    }
    return {};
}

std::vector<std::string> recorded() {
    std::vector<std::string> records;
    for (const RecordedCall& call : recorderCalls())
        records.push_back(call.module + " " + call.entry);
    return records;
}

/// After vxKernelFailSemTakesAfter(pass, 1) and a call: true when the call
/// used the refusal up, false when it is still to come (the call made no
/// more than pass takes). Finds out with takes of a semaphore of its own,
/// then clears the injection.
bool refusalUsed(int pass) {
    SEM_ID probe = semMCreate(SEM_Q_PRIORITY);
    int taken = 0;
    bool refused = false;
    for (int i = 0; i <= pass && !refused; ++i) {
        if (semTake(probe, NO_WAIT) == OK)
            ++taken;
        else
            refused = true;
    }
    for (; taken > 0; --taken)
        semGive(probe);
    semDelete(probe);
    vxKernelFailSemTakes(0);
    return !refused;
}

std::uint32_t referenceCount() {
    vok::Runtime* runtime = g_Runtime.load();
    return runtime == nullptr ? 0 : runtime->referenceCount();
}

std::size_t modulesMade() {
    vok::Runtime* runtime = g_Runtime.load();
    return runtime == nullptr ? 0 : runtime->registrySize();
}

/// The runtime's reference count once the swept call (which answered
/// status) and the next call have run: 1 from a routed call's creation,
/// one more for each vokInitialize that answered 0.
std::uint32_t expectedCount(const SweepCase& c, std::int32_t status) {
    const std::uint32_t before = c.state == State::RuntimeMade ? 1 : 0;
    switch (c.entry) {
    case Entry::Initialize:
        return before + (status == 0 ? 1 : 0) + 1;
    case Entry::Finalize:
        return before;
    case Entry::CreateConfiguration:
        return 0;
    default:
        return 1;
    }
}

class VokTakeSweep : public ::testing::TestWithParam<SweepCase> {};

TEST_P(VokTakeSweep, RefusedTakeFailsTheCallOrChangesNothing) {
    const SweepCase& c = GetParam();
    useTargetRoot(c.entry == Entry::OpenCallingBack ? "reentrant" : "main");
    setenv("VOK_TRACE_FLAGS", "0", 1);
    // The state the path starts from, made without faults.
    if (c.state == State::RuntimeMade) {
        ASSERT_EQ(vokInitialize(), 0);
    }
    if (c.state == State::Loaded) {
        void* slot = nullptr;
        ASSERT_EQ(call(c.entry, &slot), cleanAnswer(c.entry));
    }
    vok::Runtime* const runtimeBefore = g_Runtime.load();
    const std::uint32_t countBefore = referenceCount();
    const std::size_t modulesBefore = modulesMade();
    const bool componentBefore = g_InProcessComponent != nullptr;
    recorderClear();

    vxKernelFailSemTakesAfter(c.refused, 1);
    void* slot = nullptr;
    const std::int32_t status = call(c.entry, &slot);
    const bool used = refusalUsed(c.refused);

    EXPECT_EQ(used, c.take != Take::None)
        << (used ? "the path has more takes than listed" : "the path has fewer takes than listed");
    EXPECT_EQ(m_Guard.getOsMutex().getCount(), 0) << "the guard was given back";
    const std::vector<std::string> records = recorded();
    if (c.take == Take::Guard || c.take == Take::Registry || c.take == Take::Load) {
        // Refused before it did anything under that lock.
        EXPECT_EQ(status, VOK_E_FAIL);
        EXPECT_TRUE(records.empty()) << records[0] << " ran, but a take was refused";
        EXPECT_EQ(slot, nullptr);
        EXPECT_EQ(modulesMade(), modulesBefore) << "a module was made for a refused request";
        EXPECT_EQ(g_InProcessComponent != nullptr, componentBefore) << "the component was stored";
        if (runtimeBefore != nullptr || c.take == Take::Guard) {
            EXPECT_EQ(g_Runtime.load(), runtimeBefore) << "a runtime made without the guard";
            EXPECT_EQ(referenceCount(), countBefore) << "a reference taken without the guard";
        }
    } else {
        EXPECT_EQ(status, cleanAnswer(c.entry));
        EXPECT_EQ(records, recordsOf(c.entry, c.take == Take::CallBackRegistry));
        if (routed(c.entry)) {
            EXPECT_EQ(slot, &g_RecorderMarker);
        }
    }

    // The same call again, without faults: it works, and the runtime that
    // exists now is the one there is.
    vok::Runtime* const runtimeAfter = g_Runtime.load();
    recorderClear();
    void* again = nullptr;
    EXPECT_EQ(call(c.entry, &again), cleanAnswer(c.entry)) << "the next call";
    EXPECT_EQ(recorded(), recordsOf(c.entry, false)) << "the next call";
    if (runtimeAfter != nullptr) {
        EXPECT_EQ(g_Runtime.load(), runtimeAfter) << "a second runtime was made";
    }
    EXPECT_EQ(referenceCount(), expectedCount(c, status));
    if (c.entry == Entry::CreateConfiguration) {
        EXPECT_TRUE(inProcessComponentComplete());
    }
}

INSTANTIATE_TEST_SUITE_P(EveryEntryPoint, VokTakeSweep, ::testing::ValuesIn(sweepCases()),
                         [](const ::testing::TestParamInfo<SweepCase>& info) {
                             return std::string(nameOf(info.param.entry)) +
                                    nameOf(info.param.state) + "Take" +
                                    std::to_string(info.param.refused) + nameOf(info.param.take);
                         });

} // namespace
