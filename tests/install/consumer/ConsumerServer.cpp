// A minimal server module: answers configuration requests with its object.
#include <vok.h>

#include <cstdio>

namespace {
int g_Configuration = 7;
}

VOK_EXPORT int32_t vokGetConfiguration2_vokin(StorageRequest* request, void** output) {
    std::printf("consumer got %d %d\n", static_cast<int>(request->arg1),
                static_cast<int>(request->arg2));
    *output = &g_Configuration;
    return 0;
}
