// The static objects of a second file of the module (StaticObjects.cpp).
#include "StaticTracer.h"

namespace {
StaticTracer g_DefaultC("default C");
} // namespace
