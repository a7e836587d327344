// A server module with static objects, which a C++ author writes at
// namespace scope: each says when it is made and destroyed, so that a
// session shows the order. Init priorities come first (150, 200, then the
// constructor function of priority 300), then the objects of default
// priority in the order they are written, this file's before those of the
// files linked after it (StaticObjectsMore.cpp, StaticObjectsCtors.cpp).
// At unload the destructor function runs, then the objects are destroyed
// in the reverse order of their making.
#include "vok.h"

#include "StaticTracer.h"

#include <map>
#include <string>

namespace {

StaticTracer g_DefaultA("default A");
StaticTracer g_Priority200 __attribute__((init_priority(200))) ("priority 200");
// A static table, as an author keeps one.
const std::map<std::string, int> g_Table = {{"one", 1}, {"two", 2}};
StaticTracer g_DefaultB("default B");
StaticTracer g_Priority150 __attribute__((init_priority(150))) ("priority 150");

__attribute__((constructor(300))) void constructor300() {
    staticSay("run", "constructor 300");
}

__attribute__((destructor)) void atUnload() {
    staticSay("run", "destructor");
}

} // namespace

VOK_EXPORT int32_t vokGetConfiguration2_vokin(StorageRequest*, void** output) {
    static int entries = static_cast<int>(g_Table.size());
    *output = &entries;
    return 0;
}
