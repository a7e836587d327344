//===- BenchServer.cpp - The smallest server module, for routed calls -----===//
//
// Every entry stores a pointer in the slot and returns arg1, so that a
// routed call costs the routing and nothing else.
//===----------------------------------------------------------------------===//

#include "vok.h"

namespace {
int g_Configuration;

int32_t answer(StorageRequest* request, void** output) {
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
