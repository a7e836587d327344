// A server module that writes its own _ctors and _dtors tables and also has
// static objects: the kit's tables run its own after the static
// constructors, and before the static destructors.
#include "vok.h"

#include "StaticTracer.h"

namespace {

StaticTracer g_Object("object");

__attribute__((constructor)) void constructorFunction() {
    staticSay("run", "constructor function");
}
__attribute__((destructor)) void destructorFunction() {
    staticSay("run", "destructor function");
}
void ownStart() {
    staticSay("run", "own _ctors entry");
}
void ownStop() {
    staticSay("run", "own _dtors entry");
}

} // namespace

extern "C" {
void (*_ctors[])() = {ownStart, nullptr};
void (*_dtors[])() = {ownStop, nullptr};
}

VOK_EXPORT int32_t vokGetConfiguration2_vokin(StorageRequest*, void** output) {
    *output = &g_Object;
    return 0;
}
