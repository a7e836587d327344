// A server module for the kit's target-form check. GAMMA_NEEDS_FOO makes it
// call foo, which nothing on the target defines; GAMMA_KERNEL_CALL makes it
// call a function of the integrator's kernel; GAMMA_HELPER makes it call a
// function of a library of its own, GAMMA_PARSE one of a static library of
// its own (Parse.cpp); GAMMA_USLEEP, GAMMA_DLOPEN and GAMMA_PTHREAD_CREATE
// make it call what Linux has and the target does not. The entries are
// declared with VOK_EXPORT, or with GAMMA_HIDDEN_ENTRIES with C linkage
// only (hidden), or with GAMMA_CXX_ENTRIES with default visibility only (a
// C++ name); GAMMA_ALL_ENTRIES defines open and create as well.
#include "vok.h"

#include <cstdio>

#if defined(GAMMA_HIDDEN_ENTRIES)
#define GAMMA_ENTRY extern "C"
#elif defined(GAMMA_CXX_ENTRIES)
#define GAMMA_ENTRY __attribute__((visibility("default")))
#else
#define GAMMA_ENTRY VOK_EXPORT
#endif

#ifdef GAMMA_NEEDS_FOO
extern "C" int foo(int);
#endif
#ifdef GAMMA_KERNEL_CALL
extern "C" int boardTemperature(void);
#endif
#ifdef GAMMA_HELPER
int helperValue();
#endif
#ifdef GAMMA_PARSE
int parseCount(const char* text);
#endif
#ifdef GAMMA_USLEEP
#include <unistd.h>
#endif
#ifdef GAMMA_DLOPEN
#include <dlfcn.h>
#endif
#ifdef GAMMA_PTHREAD_CREATE
#include <pthread.h>
namespace {
void* nothing(void*) {
    return nullptr;
}
} // namespace
#endif

GAMMA_ENTRY int32_t vokGetConfiguration2_vokin(StorageRequest* request, void** output) {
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
#ifdef GAMMA_PARSE
    value += parseCount("2.5");
#endif
#ifdef GAMMA_USLEEP
    usleep(1000);
#endif
#ifdef GAMMA_DLOPEN
    value += dlopen("x", RTLD_NOW) != nullptr;
#endif
#ifdef GAMMA_PTHREAD_CREATE
    pthread_t thread;
    value += pthread_create(&thread, nullptr, nothing, nullptr);
#endif
    std::printf("gamma %d\n", value);
    if (output != nullptr)
        *output = nullptr;
    return 0;
}

#ifdef GAMMA_ALL_ENTRIES
GAMMA_ENTRY int32_t vokOpenStorage2_vokin(StorageRequest*, void**) {
    return 0;
}
GAMMA_ENTRY int32_t vokCreateStorage2_vokin(StorageRequest*, void**) {
    return 0;
}
#endif
