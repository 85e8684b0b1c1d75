// Tests that need something from outside the program (an X server, a home of
// their own, a file system that keeps attributes) and cannot have it.
#pragma once

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

// Whether the person running the tests asked that such a test be skipped
// rather than failed, with VEMLO_ALLOW_SKIP=1 in the environment (which Wine
// hands on to Windows programs too).
inline bool SkipAllowed()
{
    const char* allowed = std::getenv("VEMLO_ALLOW_SKIP");
    return allowed != nullptr && std::string(allowed) == "1";
}

// The exit code of a test program that was skipped whole, having run
// nothing, as ctest (SKIP_RETURN_CODE) and setup.sh read it.
constexpr int SKIP_EXIT_CODE = 77;

// Ends the test (from its body, SetUp or a function returning void) when what
// it needs cannot be had: skipped where SkipAllowed, failed otherwise, with
// the reason either way.
#define VEMLO_SKIP_OR_FAIL(reason)                  \
    do {                                            \
        if (SkipAllowed()) {                        \
            GTEST_SKIP() << (reason);               \
        }                                           \
        FAIL() << (reason);                         \
    } while (false)
