//===- ScenarioSession.cpp - A scenario as a session of the explorer ------===//
//
// Each task makes its calls through the stub's entry points (linked into
// this program, as in the stub's tests) and checks each answer; the end
// checks read the recorder, the runtime and its registry. Nothing here
// calls into the dynamic linker after the run: a shared-form constructor
// that raised keeps the C library's loader lock for good.
//===----------------------------------------------------------------------===//

#include "Scenarios.h"

#include "Globals.h"
#include "Recorder.h"
#include "Runtime.h"
#include "osdep/SharedLibrary.h"
#include "vok.h"

#include <symLib.h>
#include <sysSymTbl.h>
#include <vxHostSchedule.h>
#include <vxLoader.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace vok_explore {

namespace {

using vokexplore::expect;
using vokexplore::TaskSpec;

// Null gives an empty string, and a unit of 0x80 or above becomes '?'. This is for messages, not
// for building paths.
std::string narrow(const char16_t* text) {
    std::string out;
    for (; text != nullptr && *text != 0; ++text)
        out += static_cast<char>(*text < 0x80 ? *text : '?');
    return out;
}

// The text serves both as part of a task's name and in the message about a wrong answer, so the
// two can be matched in a report.
std::string describe(const Call& call) {
    const std::string arg = std::to_string(call.arg);
    switch (call.op) {
    case Op::Open:
        return "open " + arg;
    case Op::Create:
        return "create " + arg;
    case Op::Get:
        return "get " + arg;
    case Op::GetEx:
        return "get-ex " + narrow(call.server) + " " + arg;
    case Op::CreateConfig:
        return "create-config " + arg;
    case Op::Init:
        return "init";
    case Op::Finalize:
        return "finalize";
    case Op::Lookup:
        return std::string("lookup ") + call.symbol;
    }
    return "call";
}

// Returns the bare answer for the task to compare with the one in the table. What arrives in slot
// is not examined, and the second argument of the storage calls is fixed at 1.
std::int32_t perform(const Call& call) {
    void* slot = nullptr;
    switch (call.op) {
    case Op::Open:
        return vokOpenStorage(call.arg, 1, &slot);
    case Op::Create:
        return vokCreateStorage(call.arg, 1, &slot);
    case Op::Get:
        return vokGetConfiguration(call.arg, 1, &slot);
    case Op::GetEx: {
        // Zeroing first leaves the fields not set here at zero. The mask has to name the same
        // three fields that are filled below, and arg2 is 1 as in the direct calls.
        StorageRequest request = {};
        request.size = sizeof(StorageRequest);
        request.mask = VOK_MASK_ARG1 | VOK_MASK_ARG2 | VOK_MASK_SERVER_NAME;
        request.arg1 = call.arg;
        request.arg2 = 1;
        request.serverName = call.server;
        return vokGetConfigurationEx(&request, &slot);
    }
    case Op::CreateConfig:
        return vokCreateConfiguration(call.arg);
    case Op::Init:
        return vokInitialize();
    case Op::Finalize:
        return vokFinalize();
    case Op::Lookup: {
        char* value = nullptr;
        // The cast is there because symFindByName takes a plain char pointer for the name.
        return symFindByName(sysSymTbl, const_cast<char*>(call.symbol), &value, nullptr);
    }
    }
    return VOK_E_FAIL;
}

// Must give the same spelling as the recorded column of the table. Module vokin, entry get and a
// request whose arg1 is 4 give "vokin get 4"; a call recorded without a request shows its value
// instead.
std::string recordedText(const RecordedCall& call) {
    return call.module + " " + call.entry + " " +
           std::to_string(call.request != nullptr ? call.arg1 : call.value);
}

// An empty list reads "nothing", so that a mismatch message still makes sense when one side has no
// calls.
std::string join(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items)
        text += (text.empty() ? "" : ", ") + item;
    return text.empty() ? "nothing" : text;
}

class ScenarioSession : public vokexplore::Session {
public:
    ScenarioSession(const Scenario& scenario, bool targetForm)
        : m_Scenario(scenario), m_TargetForm(targetForm) {}

    void prepare() override {
        // The root is put in the environment before any call into the stub below, and the last
        // argument of setenv replaces a value left by an earlier session.
        const std::string root =
            std::string(m_TargetForm ? VOK_TEST_TARGET_ROOTS : VOK_TEST_ROOTS) + "/" +
            m_Scenario.root;
        setenv("VOK_TARGET_ROOT", root.c_str(), 1);
        if ((m_Scenario.setup & kRuntime) != 0)
            vokInitialize();
        // This request loads the default module, so the tasks start with it in the registry. The
        // clearing at the end removes its record; otherwise check() would find a call that no task
        // made.
        if ((m_Scenario.setup & kDefaultLoaded) != 0) {
            void* slot = nullptr;
            vokGetConfiguration(0, 1, &slot);
        }
        if ((m_Scenario.setup & kHoldLoaded) != 0)
            recorderSetHandleToFree(VxLoadLibraryFromPath("/c/tarva/system/hold.out", 0));
        // What the tasks alone make the fixtures record.
        recorderClear();
    }

    std::vector<TaskSpec> tasks() override {
        std::vector<TaskSpec> specs;
        for (const std::vector<Call>& calls : m_Scenario.tasks) {
            std::string name;
            for (const Call& call : calls)
                name += (name.empty() ? "" : "; ") + describe(call);
            // The calls are captured by value, so the task's body owns its list. They run in
            // order, and a task with init and open 2 is named "init; open 2".
            specs.push_back(TaskSpec{name, [calls] {
                                         for (const Call& call : calls) {
                                             const std::int32_t answer = perform(call);
                                             expect(answer == call.answer,
                                                    describe(call) + " answered " +
                                                        std::to_string(answer) + ", not " +
                                                        std::to_string(call.answer));
                                         }
                                     }});
        }
        return specs;
    }

    void nameLocks() override {
        // Each probe names the first semaphore the call takes and refuses it.
        vxScheduleProbeNextTake("m_Guard");
        // A probe applies to the next take, so each one is set directly before the call meant to
        // meet it. Another call in between could give the name to the wrong semaphore.
        vokFinalize();
        vxScheduleProbeNextTake("the load lock");
        { ka::tov::osdep::SharedLibrary::LoadLock probe; }
        // The registry lock is reached through a runtime object, so without a runtime there is
        // nothing to probe.
        if (vok::Runtime* runtime = g_Runtime.load()) {
            vxScheduleProbeNextTake("the registry lock");
            runtime->registrySize();
        }
    }

    // An empty result means the scenario held. Mismatches are gathered instead of stopping at the
    // first, so one report shows how recorder, references and registry differ together.
    std::string check() override {
        std::vector<std::string> failures;
        std::vector<std::string> recorded;
        for (const RecordedCall& call : recorderCalls())
            recorded.push_back(recordedText(call));
        std::vector<std::string> expected(m_Scenario.recorded.begin(), m_Scenario.recorded.end());
        // Schedules differ in the order of calls, so both sides are sorted and compared without
        // regard to order. Duplicates still count: a call recorded twice does not match one
        // expected once.
        std::sort(recorded.begin(), recorded.end());
        std::sort(expected.begin(), expected.end());
        if (recorded != expected)
            failures.push_back("the fixtures recorded " + join(recorded) + "; expected " +
                               join(expected));

        vok::Runtime* runtime = g_Runtime.load();
        // No runtime counts as 0 references, which is what first-legacy-calls expects. Other rows
        // give a range where the schedule decides: with 1 to 2, a count of 3 reports "3
        // references, not 1 to 2".
        const std::uint32_t references = runtime != nullptr ? runtime->referenceCount() : 0;
        if (references < m_Scenario.fewestReferences || references > m_Scenario.mostReferences)
            failures.push_back("the runtime has " + std::to_string(references) +
                               " references, not " + std::to_string(m_Scenario.fewestReferences) +
                               (m_Scenario.mostReferences != m_Scenario.fewestReferences
                                    ? " to " + std::to_string(m_Scenario.mostReferences)
                                    : std::string()));
        // Without a runtime the registry is not looked at. Rows that list records also ask for at
        // least one reference, so a missing runtime still fails above.
        if (runtime != nullptr) {
            // The count catches a record too many, which the lookups by name below would not
            // notice.
            const std::size_t records = runtime->registrySize();
            if (records != m_Scenario.registry.size())
                failures.push_back("the registry holds " + std::to_string(records) +
                                   " records, not " + std::to_string(m_Scenario.registry.size()));
            for (const Record& record : m_Scenario.registry) {
                // Records are looked up by full path, so alpha.out is sought as
                // /c/tarva/system/alpha.out.
                ka::tov::WideString path(u"/c/tarva/system/");
                path.append(record.file);
                const vok::ServerModule* module = runtime->findRegistered(path);
                if (module == nullptr)
                    failures.push_back("no record for " + narrow(record.file));
                else if ((module->status() == 0) != record.loaded)
                    failures.push_back(narrow(record.file) +
                                       (record.loaded ? " did not load" : " loaded"));
            }
        }
        std::string text;
        for (const std::string& failure : failures)
            text += (text.empty() ? "" : "\n  ") + failure;
        return text;
    }

private:
    // A reference, not a copy: the scenario must outlive the session, as the rows of the static
    // table do.
    const Scenario& m_Scenario;
    bool m_TargetForm;
};

} // namespace

// Each call of the factory makes a new session. The scenario is captured by reference, so a
// temporary must not be passed here.
vokexplore::SessionFactory sessionFor(const Scenario& scenario, bool targetForm) {
    return [&scenario, targetForm] {
        return std::unique_ptr<vokexplore::Session>(new ScenarioSession(scenario, targetForm));
    };
}

} // namespace vok_explore
