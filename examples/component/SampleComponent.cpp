//===- SampleComponent.cpp - A legacy in-process component ----------------===//
//
// The legacy component "vokin.dll" in /c/tarva/system exports seven entries
// that the stub resolves once, by name, on its first vokCreateConfiguration.
// Only "vokinCreateConfiguration" is called: one 32-bit value in, a 32-bit
// status out. The others must exist for the component to be accepted. Each is
// declared with VOK_EXPORT (vok.h) so that it is found by its plain name.
//===----------------------------------------------------------------------===//

#include "vok.h"

#include <cstdint>
#include <cstdio>

VOK_EXPORT int32_t vokinCreateConfiguration(int32_t value) {
    std::printf("  [vokin.dll] create configuration %d\n", static_cast<int>(value));
    std::fflush(stdout);
    return 0;
}

// Kept for the older callers of the component; this sample does nothing in them.
VOK_EXPORT int32_t vokinGetConfiguration() {
    return 0;
}
VOK_EXPORT int32_t vokinCreateStorage() {
    return 0;
}
VOK_EXPORT int32_t vokinOpenStorage() {
    return 0;
}
VOK_EXPORT int32_t vokinGetConfiguration2() {
    return 0;
}
VOK_EXPORT int32_t vokinOpenStorage2() {
    return 0;
}
VOK_EXPORT int32_t vokinCreateStorage2() {
    return 0;
}
