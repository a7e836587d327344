//===- taskLib.cpp - Task identity and the system clock rate --------------===//
//
// Task identifiers are handed out from a process-wide counter on a thread's
// first call, so they are distinct for the life of the process.
//===----------------------------------------------------------------------===//

#include <sysLib.h>
#include <taskLib.h>

#include <atomic>

namespace {
std::atomic<int> g_nextTaskId{1};
thread_local int t_taskId = 0;
} // namespace

extern "C" int taskIdSelf(void) {
    if (t_taskId == 0)
        t_taskId = g_nextTaskId.fetch_add(1, std::memory_order_relaxed);
    return t_taskId;
}

extern "C" int sysClkRateGet(void) {
    return 60;
}
