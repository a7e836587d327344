//===- BenchServer.cpp - The smallest server module, for routed calls -----===//
//
// Every entry stores a pointer in the slot and returns arg1, so that a
// routed call costs the routing and nothing else, unless the request asks
// for work.
//===----------------------------------------------------------------------===//

#include "vok.h"

namespace {
int g_Configuration;

// With mask bit 0x4 the entry first works for field3 rounds of a small
// loop, standing for a server that does something.
int32_t answer(StorageRequest* request, void** output) {
    if (request != nullptr && (request->mask & VOK_MASK_FIELD3) != 0) {
        volatile int32_t sink = 0;
        for (int32_t i = 0; i < request->field3; ++i)
            sink = sink + i;
    }
    *output = &g_Configuration;
    return request != nullptr ? request->arg1 : 0;
}
} // namespace

extern "C" {

__attribute__((visibility("default"))) int32_t vokOpenStorage2_vokin(StorageRequest* request,
                                                                     void** output) {
    return answer(request, output);
}

__attribute__((visibility("default"))) int32_t vokCreateStorage2_vokin(StorageRequest* request,
                                                                       void** output) {
    return answer(request, output);
}

__attribute__((visibility("default"))) int32_t vokGetConfiguration2_vokin(StorageRequest* request,
                                                                          void** output) {
    return answer(request, output);
}

} // extern "C"
