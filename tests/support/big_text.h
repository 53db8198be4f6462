#pragma once

#include <gtest/gtest.h>

#include <string>

namespace tidewell::test {

// Compares two texts of any size. On a difference it tells both sizes and the first differing
// offset (with its line and column) and shows a few bytes around it, escaped; never the whole
// text, which for a converted file may run to gigabytes.
::testing::AssertionResult SameTextFormat(const char* actualExpression,
                                          const char* expectedExpression, const std::string& actual,
                                          const std::string& expected);

// The same as a value, for EXPECT_TRUE(SameText(a, b)) << more.
::testing::AssertionResult SameText(const std::string& actual, const std::string& expected);

}  // namespace tidewell::test

#define EXPECT_SAME_TEXT(actual, expected) \
  EXPECT_PRED_FORMAT2(::tidewell::test::SameTextFormat, actual, expected)
#define ASSERT_SAME_TEXT(actual, expected) \
  ASSERT_PRED_FORMAT2(::tidewell::test::SameTextFormat, actual, expected)
