/*
 * Checks that pointers are at least four bytes wide.
 */
#include <gtest/gtest.h>
#include <cstdint>
TEST(Smoke, PointerWidth) { EXPECT_GE(sizeof(void*), 4u); }
