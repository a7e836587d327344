// A server module for the kit's target-form check. GAMMA_NEEDS_FOO makes it
// call foo, which nothing on the target defines; GAMMA_KERNEL_CALL makes it
// call a function of the integrator's kernel; GAMMA_HELPER makes it call a
// function of a library of its own.
#include "vok.h"

#include <cstdio>

#ifdef GAMMA_NEEDS_FOO
extern "C" int foo(int);
#endif
#ifdef GAMMA_KERNEL_CALL
extern "C" int boardTemperature(void);
#endif
#ifdef GAMMA_HELPER
int helperValue();
#endif

VOK_EXPORT int32_t vokGetConfiguration2_vokin(StorageRequest* request, void** output) {
    int value = request != nullptr ? static_cast<int>(request->size) : 0;
#ifdef GAMMA_NEEDS_FOO
    value += foo(value);
#endif
#ifdef GAMMA_KERNEL_CALL
    value += boardTemperature();
#endif
#ifdef GAMMA_HELPER
    value += helperValue();
#endif
    std::printf("gamma %d\n", value);
    if (output != nullptr)
        *output = nullptr;
    return 0;
}
