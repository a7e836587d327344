//===- Guard.cpp - The guard's unit: m_Guard and its start-up function ----===//
//
// m_Guard is not an ordinary C++ static: the target's loader makes it when it
// runs the module's constructor table and destroys it from the destructor
// table. Its storage is therefore raw bytes, zero-initialized and trivially
// destructible, so the unit has no initializer or destructor of its own to
// run (nothing for an initializer section or for atexit), and the unit's
// function constructs the Mutex in place.
//===----------------------------------------------------------------------===//

#include "Globals.h"

#include <new>

namespace {

struct alignas(ka::tov::Mutex) GuardSlot {
    unsigned char bytes[sizeof(ka::tov::Mutex)];
};

GuardSlot g_GuardSlot;
// Whether the slot holds a Mutex: a start-up that failed before making it
// runs the destructor table all the same.
bool g_GuardMade = false;

} // namespace

// An address constant: bound when the module is placed, not by running code.
ka::tov::Mutex& m_Guard = reinterpret_cast<ka::tov::Mutex&>(g_GuardSlot);

void staticInitGuardUnit(int initialize, int priority) {
    if (priority != 0xFFFF)
        return;
    if (initialize == 1) {
        new (g_GuardSlot.bytes) ka::tov::Mutex();
        g_GuardMade = true;
    } else if (initialize == 0 && g_GuardMade) {
        g_GuardMade = false;
        m_Guard.~Mutex();
        // Loads hold their own lock, made on first use; none runs now.
        ka::tov::osdep::SharedLibrary::destroyLoadLock();
    }
}
