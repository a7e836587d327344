// Static objects that say when they are made and destroyed (the kit's
// target-form tests).
#ifndef VOK_TEST_STATIC_TRACER_H
#define VOK_TEST_STATIC_TRACER_H

#include <cstdio>

inline void staticSay(const char* what, const char* name) {
    std::printf("  static: %s %s\n", what, name);
    std::fflush(stdout);
}

struct StaticTracer {
    explicit StaticTracer(const char* name) : m_Name(name) { staticSay("make", name); }
    ~StaticTracer() { staticSay("destroy", m_Name); }
    StaticTracer(const StaticTracer&) = delete;
    StaticTracer& operator=(const StaticTracer&) = delete;
    const char* m_Name;
};

#endif
