//===- Scenarios.cpp - The table of the stub's scenarios ------------------===//
//
// The roots (tests/stub/explore/CMakeLists.txt):
//   xmain   vokin.out, alpha.out, hold.out (plain); slowload.out (its
//           constructor yields twice); slowroute.out (yields, then requests
//           vokin); selfload.out (requests SELFLOAD); guardctor.out
//           (vokInitialize); finalctor.out (vokFinalize); raisector.out
//           (raises); freector.out (frees the module the recorder names);
//           waitctor.out (requests alpha from a task of its own and waits
//           for it); the component vokin.dll
//   xguard  vokin.out whose constructor calls vokInitialize; alpha.out
//   xfinal  vokin.out whose constructor calls vokFinalize; alpha.out
// Every server entry answers its arg1 and sets the slot; the component
// answers its value + 1000.
//===----------------------------------------------------------------------===//

#include "Scenarios.h"

#include "vok.h"

#include <vxWorks.h>

namespace vok_explore {

namespace {

Call open(std::int32_t arg) {
    return Call{Op::Open, arg, arg};
}
Call create(std::int32_t arg) {
    return Call{Op::Create, arg, arg};
}
Call get(std::int32_t arg) {
    return Call{Op::Get, arg, arg};
}
Call getEx(const char16_t* server, std::int32_t arg, std::int32_t answer) {
    return Call{Op::GetEx, arg, answer, server};
}
Call getEx(const char16_t* server, std::int32_t arg) {
    return getEx(server, arg, arg);
}
Call createConfig(std::int32_t value) {
    return Call{Op::CreateConfig, value, value + 1000};
}
Call init() {
    return Call{Op::Init, 0, 0};
}
Call finalize() {
    return Call{Op::Finalize, 0, 0};
}
Call lookup(const char* symbol) {
    return Call{Op::Lookup, 0, OK, nullptr, symbol};
}

const char kGuardLimit[] =
    "docs/server-modules.md, Loads and locks: what takes m_Guard from a constructor goes against "
    "the order when the load was started by a configuration request";
const char kWaitLimit[] =
    "docs/server-modules.md, Loads and locks: a constructor must not wait for another task's "
    "request for a module that is not loaded yet";
const char kRaiseLimit[] =
    "docs/server-modules.md, A constructor must not raise: in the shared form the C library's "
    "loader lock stays with the task whose load raised";

} // namespace

const std::vector<Scenario>& scenarios() {
    // Each row: name, root, what exists before the tasks;
    //   the tasks' calls;
    //   what the fixtures recorded; the runtime's fewest and most references;
    //   the registry's records;
    //   what the shared form and the target form show; a limit's place in the
    //   docs, or the seeded old code the row finds again.
    // clang-format off
    static const std::vector<Scenario> table = {
        {"two-first-loads", "xmain", kRuntime,
         {{getEx(u"alpha", 3)}, {get(4)}},
         {"alpha get 3", "vokin get 4"}, 1, 1,
         {{u"alpha.out", true}, {u"vokin.out", true}},
         Expect::NoFinding, Expect::NoFinding},

        {"first-calls-make-the-runtime", "xmain", kNothing,
         {{get(1)}, {init(), open(2)}},
         {"vokin get 1", "vokin open 2"}, 1, 2,
         {{u"vokin.out", true}},
         Expect::NoFinding, Expect::Skip},

        {"three-tasks-make-the-runtime", "xmain", kNothing,
         {{get(1)}, {open(2)}, {init()}},
         {"vokin get 1", "vokin open 2"}, 1, 2,
         {{u"vokin.out", true}},
         Expect::NoFinding, Expect::Skip},

        {"one-module-for-two-spellings", "xmain", kRuntime,
         {{getEx(u"alpha", 3)}, {getEx(u"ALPHA", 4)}},
         {"alpha get 3", "alpha get 4"}, 1, 1,
         {{u"alpha.out", true}},
         Expect::NoFinding, Expect::Skip},

        {"slow-load-beside-a-loaded-module", "xmain", kDefaultLoaded,
         {{getEx(u"slowload", 5)}, {get(6)}},
         {"slowload get 5", "vokin get 6"}, 1, 1,
         {{u"vokin.out", true}, {u"slowload.out", true}},
         Expect::NoFinding, Expect::Skip},

        {"constructor-requests-a-path-another-task-loads", "xmain", kRuntime,
         {{getEx(u"slowroute", 6)}, {get(3)}},
         {"slowroute ctor-route 1", "vokin get 1", "slowroute get 6", "vokin get 3"}, 1, 1,
         {{u"slowroute.out", true}, {u"vokin.out", true}},
         Expect::NoFinding, Expect::NoFinding, nullptr, "entry-gates"},

        {"constructor-requests-its-own-path", "xmain", kRuntime,
         {{getEx(u"selfload", 4)}, {getEx(u"SELFLOAD", 5)}},
         {"selfload ctor-self -2147467259", "selfload get 4", "selfload get 5"}, 1, 1,
         {{u"selfload.out", true}},
         Expect::NoFinding, Expect::Skip},

        {"constructor-frees-a-module-during-a-lookup", "xmain", kRuntime | kHoldLoaded,
         {{getEx(u"freector", 2)}, {lookup("vokGetConfiguration")}},
         {"freector ctor-free 0", "freector get 2"}, 1, 1,
         {{u"freector.out", true}},
         Expect::NoFinding, Expect::NoFinding, nullptr, "pin-wait"},

        {"constructor-initializes-under-an-open", "xguard", kNothing,
         {{open(1)}, {getEx(u"alpha", 2)}},
         {"vokin ctor-enter 0", "vokin ctor-done 0", "vokin open 1", "alpha get 2"}, 2, 2,
         {{u"vokin.out", true}, {u"alpha.out", true}},
         Expect::NoFinding, Expect::Skip},

        {"constructor-finalizes-under-a-create", "xfinal", kNothing,
         {{create(1)}, {open(2)}},
         {"vokin ctor-finalized 0", "vokin create 1", "vokin open 2"}, 1, 1,
         {{u"vokin.out", true}},
         Expect::NoFinding, Expect::Skip},

        {"first-legacy-calls", "xmain", kNothing,
         {{createConfig(1)}, {createConfig(2)}},
         {"vokin.dll create-config 1", "vokin.dll create-config 2"}, 0, 0,
         {},
         Expect::NoFinding, Expect::NoFinding},

        {"legacy-call-beside-a-first-load", "xmain", kRuntime,
         {{createConfig(1)}, {get(3)}},
         {"vokin.dll create-config 1", "vokin get 3"}, 1, 1,
         {{u"vokin.out", true}},
         Expect::NoFinding, Expect::Skip},

        {"initialize-and-finalize-beside-requests", "xmain", kNothing,
         {{init(), finalize()}, {open(2), getEx(u"alpha", 3)}},
         {"vokin open 2", "alpha get 3"}, 1, 2,
         {{u"vokin.out", true}, {u"alpha.out", true}},
         Expect::NoFinding, Expect::Skip},

        {"constructor-initializes-in-a-configuration-load", "xmain", kRuntime,
         {{getEx(u"guardctor", 8)}, {open(3)}},
         {"guardctor ctor-enter 0", "guardctor ctor-done 0", "guardctor get 8", "vokin open 3"},
         2, 2,
         {{u"guardctor.out", true}, {u"vokin.out", true}},
         Expect::Deadlock, Expect::Deadlock, kGuardLimit},

        {"constructor-finalizes-in-a-configuration-load", "xmain", kRuntime,
         {{getEx(u"finalctor", 8)}, {create(3)}},
         {"finalctor ctor-finalized 0", "finalctor get 8", "vokin create 3"}, 1, 1,
         {{u"finalctor.out", true}, {u"vokin.out", true}},
         Expect::Deadlock, Expect::Skip, kGuardLimit},

        {"constructor-waits-for-a-task-that-loads", "xmain", kRuntime,
         {{getEx(u"waitctor", 4)}, {get(5)}},
         {"waitctor ctor-waited 1", "alpha get 1", "waitctor get 4", "vokin get 5"}, 1, 1,
         {{u"waitctor.out", true}, {u"alpha.out", true}, {u"vokin.out", true}},
         Expect::Deadlock, Expect::Deadlock, kWaitLimit},

        {"constructor-raises", "xmain", kRuntime,
         {{getEx(u"raisector", 4, VOK_E_FAIL)}, {getEx(u"alpha", 5)}},
         {"raisector ctor-raise 0", "alpha get 5"}, 1, 1,
         {{u"raisector.out", false}, {u"alpha.out", true}},
         Expect::Deadlock, Expect::NoFinding, kRaiseLimit},
    };
    // clang-format on
    return table;
}

} // namespace vok_explore
