//===- Guard.cpp - The guard's unit: m_Guard and its start-up function ----===//
//
// m_Guard is not an ordinary C++ static: the target's loader makes it when it
// runs the module's constructor table and destroys it from the destructor
// table. Its storage is therefore raw (constant-initialized, no constructor
// of its own), and the unit's function constructs the Mutex in place.
//===----------------------------------------------------------------------===//

#include "Globals.h"

#include <new>

namespace {

union GuardSlot {
    constexpr GuardSlot() : unused() {}
    // The Mutex is destroyed by the destructor table, not here.
    ~GuardSlot() {}
    char unused;
    ka::tov::Mutex mutex;
};

GuardSlot g_GuardSlot;
// Whether the slot holds a Mutex: a start-up that failed before making it
// runs the destructor table all the same.
bool g_GuardMade = false;

} // namespace

ka::tov::Mutex& m_Guard = g_GuardSlot.mutex;

void staticInitGuardUnit(int initialize, int priority) {
    if (priority != 0xFFFF)
        return;
    if (initialize == 1) {
        new (&g_GuardSlot.mutex) ka::tov::Mutex();
        g_GuardMade = true;
    } else if (initialize == 0 && g_GuardMade) {
        g_GuardMade = false;
        g_GuardSlot.mutex.~Mutex();
    }
}
