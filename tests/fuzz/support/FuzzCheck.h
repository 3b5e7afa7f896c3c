#pragma once
#include <cstdio>
#include <cstdlib>

// A property that does not hold is a finding: it is printed and the process aborts, which
// libFuzzer reports with the input that led to it.
#define FUZZ_CHECK(condition)                                                                  \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            fprintf(stderr, "%s:%d: property does not hold: %s\n", __FILE__, __LINE__, #condition); \
            abort();                                                                           \
        }                                                                                      \
    } while (0)
