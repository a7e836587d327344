//===- fuzz/FuzzCheck.h - Reporting a broken property from a fuzzer --------===//
#ifndef VOK_FUZZ_FUZZCHECK_H
#define VOK_FUZZ_FUZZCHECK_H

#include <cstdio>
#include <cstdlib>

/// Aborts with the failed condition, which libFuzzer reports as a finding.
#define FUZZ_CHECK(cond)                                                                           \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);          \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

#endif // VOK_FUZZ_FUZZCHECK_H
