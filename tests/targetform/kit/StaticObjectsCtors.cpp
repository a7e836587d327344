// Start-up entries in .ctors and .dtors, as older compilers and prebuilt
// objects place them (StaticObjects.cpp): the kit runs the entries of .ctors
// after the .init_array entries of the same priority, from the last to the
// first, and those of .dtors before the .fini_array ones, in order, as a
// host's linker and loader do.
#include "StaticTracer.h"

namespace {
void firstCtorsEntry() {
    staticSay("run", "the first .ctors entry");
}
void secondCtorsEntry() {
    staticSay("run", "the second .ctors entry");
}
void firstDtorsEntry() {
    staticSay("run", "the first .dtors entry");
}
void secondDtorsEntry() {
    staticSay("run", "the second .dtors entry");
}
__attribute__((section(".ctors"), used)) void (*g_Ctors[])() = {firstCtorsEntry, secondCtorsEntry};
__attribute__((section(".dtors"), used)) void (*g_Dtors[])() = {firstDtorsEntry, secondDtorsEntry};
} // namespace
