// A constructor in .ctors, as older compilers and prebuilt objects place
// them (StaticObjects.cpp): the kit collects it after the .init_array
// entries of the same priority.
#include "StaticTracer.h"

namespace {
void fromCtorsSection() {
    staticSay("run", "the .ctors entry");
}
__attribute__((section(".ctors"), used)) void (*g_CtorsEntry)() = fromCtorsSection;
} // namespace
