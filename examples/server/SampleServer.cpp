//===- SampleServer.cpp - A server module to start from -------------------===//
//
// A server module is a module file "<name>.out" in /c/tarva/system that
// exports three entries under fixed symbol names. The stub passes each the
// caller's request record and output pointer unchanged and returns the
// entry's status to the caller (negative means failure).
//
// Each entry is declared with VOK_EXPORT (vok.h): C linkage and default
// visibility, so the stub finds it by its plain name although the module is
// built with hidden visibility.
//
// This sample answers every request: it prints what it received, stores a
// pointer to its configuration object in the caller's slot, and returns 0.
// Build it with SAMPLE_SERVER_NAME set to the module's name.
//===----------------------------------------------------------------------===//

#include "vok.h"

#include <cstddef>
#include <cstdio>

#ifndef SAMPLE_SERVER_NAME
#define SAMPLE_SERVER_NAME "sample"
#endif

namespace {

/// What a real server would hand out: its configuration object.
struct Configuration {
    const char* server;
    int generation;
};

Configuration g_Configuration = {SAMPLE_SERVER_NAME, 1};

/// The optional fields a server may read: a field counts when its mask bit
/// is set and the record is long enough to hold it. Offsets come from the
/// record's layout (offsetof), which differs between the target and 64-bit
/// hosts for serverName and the fields after it.
bool hasField(const StorageRequest* request, unsigned bit, std::size_t offset) {
    return request != nullptr && (request->mask & bit) != 0 && request->size >= offset + 4;
}

int32_t answer(const char* entry, StorageRequest* request, void** output) {
    int arg1 = hasField(request, VOK_MASK_ARG1, offsetof(StorageRequest, arg1)) ? request->arg1 : 0;
    int arg2 = hasField(request, VOK_MASK_ARG2, offsetof(StorageRequest, arg2)) ? request->arg2 : 0;
    std::printf("  [%s.out] %s: size %u, mask 0x%x, arg1 %d, arg2 %d\n", SAMPLE_SERVER_NAME, entry,
                request != nullptr ? request->size : 0u, request != nullptr ? request->mask : 0u,
                arg1, arg2);
    std::fflush(stdout);
    if (output != nullptr)
        *output = &g_Configuration;
    return 0;
}

// Runs when the module is loaded: a host's dynamic linker runs it from the
// module's .init_array, and the kit collects it into the target form's
// constructor table _ctors, which the target's loader runs after the load.
__attribute__((constructor)) void announceLoad() {
    std::printf("  [%s.out] loaded\n", SAMPLE_SERVER_NAME);
    std::fflush(stdout);
}

} // namespace

VOK_EXPORT int32_t vokOpenStorage2_vokin(StorageRequest* request, void** output) {
    return answer("open", request, output);
}

VOK_EXPORT int32_t vokCreateStorage2_vokin(StorageRequest* request, void** output) {
    return answer("create", request, output);
}

VOK_EXPORT int32_t vokGetConfiguration2_vokin(StorageRequest* request, void** output) {
    return answer("get configuration", request, output);
}
