// For GoogleTest programs linked with vemlo_platform_testing.
#pragma once

#include <gtest/gtest.h>

#include "Win32SubsetTesting.h"

// Ends the test (from its body, SetUp or a function returning void) when what
// it needs from outside cannot be had: skipped where the person running the
// tests allows it (win32_testing::SkipAllowed), failed otherwise, with the
// reason either way.
#define VEMLO_SKIP_OR_FAIL(reason)                  \
    do {                                            \
        if (win32_testing::SkipAllowed()) {         \
            GTEST_SKIP() << (reason);               \
        }                                           \
        FAIL() << (reason);                         \
    } while (false)
