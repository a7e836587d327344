//===- tests/files/FileFaults.cpp - The seam's plan and counts ------------===//
#include "FileFaults.h"

#include <cstdio>

namespace vok_test {

namespace {

// Fixed storage: the adapters run inside file calls and must not allocate.
const std::size_t kMaxFaults = 8;
bool g_Armed = false;
FileFault g_Faults[kMaxFaults];
std::size_t g_FaultCount = 0;
unsigned g_Applied = 0;
unsigned g_Counts[kFileCallKinds] = {};

} // namespace

const char* nameOf(CallKind call) {
    // Indexed by the enumerator's value, so the order must follow CallKind in FileFaults.h.
    static const char* const names[kFileCallKinds] = {
        "open", "read",  "write", "lseek",  "ftruncate", "sync",  "close",
        "stat", "mkdir", "rmdir", "unlink", "rename",    "chdir", "getcwd"};
    return names[static_cast<int>(call)];
}

std::string FileFault::describe() const {
    char text[128];
    const char* what = transfer == OneLess ? "one byte short" : transfer == Half ? "half" : nullptr;
    char calls[48];
    if (stays()) {
        std::snprintf(calls, sizeof calls, "#%u and every later one", nth);
    } else if (times > 1) {
        // The range is inclusive: nth 3 with times 2 reads "#3 to #4".
        std::snprintf(calls, sizeof calls, "#%u to #%u", nth, nth + times - 1);
    } else {
        std::snprintf(calls, sizeof calls, "#%u", nth);
    }
    if (what != nullptr) {
        std::snprintf(text, sizeof text, "%s %s: %s", nameOf(call), calls, what);
    } else {
        std::snprintf(text, sizeof text, "%s %s: errno %d", nameOf(call), calls, error);
    }
    return text;
}

// Keeps the first 8 faults and ignores the rest. The counts restart at zero, so nth is relative to
// this object, and arming comes last, once the plan is complete.
FileFaults::FileFaults(std::vector<FileFault> faults) {
    g_FaultCount = 0;
    for (const FileFault& f : faults) {
        if (g_FaultCount < kMaxFaults) {
            g_Faults[g_FaultCount++] = f;
        }
    }
    for (unsigned& c : g_Counts) {
        c = 0;
    }
    g_Applied = 0;
    g_Armed = true;
}

FileFaults::~FileFaults() {
    g_Armed = false;
}

unsigned FileFaults::count(CallKind call) const {
    return g_Counts[static_cast<int>(call)];
}

unsigned FileFaults::applied() const {
    return g_Applied;
}

namespace seam {

Decision decide(CallKind call, std::size_t count) {
    if (!g_Armed) {
        return {0, count};
    }
    // Counted before the faults are looked up, so a call that is made to fail counts too, and its
    // retry is the next nth.
    const unsigned nth = ++g_Counts[static_cast<int>(call)];
    for (std::size_t i = 0; i < g_FaultCount; ++i) {
        const FileFault& f = g_Faults[i];
        // A fault covers nth to nth + times - 1: with nth 3 and times 2, calls 3 and 4 match, and
        // call 5 does not since 5 - 3 >= 2. The test for an earlier call must come first, because
        // the unsigned subtraction would wrap.
        if (f.call != call || nth < f.nth || nth - f.nth >= f.times) {
            continue;
        }
        if (f.transfer == FileFault::Fail) {
            ++g_Applied;
            return {f.error, count};
        }
        // A transfer of one byte or none cannot be shortened and stay a
        // transfer; it goes ahead whole.
        if (count >= 2) {
            // Counts altered calls, not plan entries, so a single fault that stays adds one for
            // every call it hits.
            ++g_Applied;
            // With count at least 2 the result is at least 1: 4096 becomes 4095 or 2048, and 3
            // becomes 2 or 1. A read is thus never lowered to 0 bytes, which would look like the
            // end of the file.
            return {0, f.transfer == FileFault::OneLess ? count - 1 : count / 2};
        }
    }
    return {0, count};
}

} // namespace seam

} // namespace vok_test
