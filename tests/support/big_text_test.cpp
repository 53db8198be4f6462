/*
 * Checks that equal texts pass and that several kinds of difference yield a short message with the
 * right facts. Lines makes numbered lines of one fixed length, so offsets, lines and columns can
 * be worked out by hand; each differing case is compared with the same 3.4 MB text.
 */
#include "tests/support/big_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tidewell::test {
namespace {

// Many lines of converter output.
std::string Lines(std::size_t count) {
  std::string text;
  char line[64];
  for (std::size_t i = 0; i < count; ++i) {
    // 6 + 1 + 8 + 2 = 17 bytes a line while i stays below a million, so 200000 lines are 3400000
    // bytes.
    std::snprintf(line, sizeof line, "%06zu %08zu\r\n", i, i * 7);
    text += line;
  }
  return text;
}

TEST(SameTextTest, EqualTextsPass) {
  EXPECT_TRUE(SameText("", ""));
  const std::string text = Lines(100000);
  EXPECT_TRUE(SameText(text, text));
}

TEST(SameTextTest, DifferenceIsToldBrieflyWithSizesOffsetAndSurroundings) {
  const std::string expected = Lines(200000);  // 3.4 MB
  const std::size_t at = expected.size() / 2 + 3;
  // In the LF case, three lines of 17 bytes and 15 equal bytes put the difference at offset 66,
  // column 16.
  const struct {
    const char* what;
    std::string actual;
    std::vector<std::string> facts;
  } cases[] = {
      {"one byte changed",
       expected.substr(0, at) + "X" + expected.substr(at + 1),
       {"3400000 bytes", "first difference at offset 1700003 (line 100001, column 4)",
        "expected: ..\"", "\\r\\n100000 ", "actual: ..\"", "\\r\\n100X00 "}},
      {"LF alone for CR LF",
       Lines(3) + "000003 00000021\n",
       {"first difference at offset 66 (line 4, column 16)", "actual: ..\"", "\\n\""}},
      {"cut short",
       expected.substr(0, at),
       {"1700003 bytes", "first difference at offset 1700003", "where one text ends"}},
      {"bytes that do not print",
       std::string("\x01\xFF\"", 3),
       {"offset 0 (line 1, column 1)", "actual: \"\\x01\\xFF\\\"\""}},
  };
  for (const auto& c : cases) {
    const auto result = SameTextFormat("actual", "expected", c.actual, expected);
    EXPECT_FALSE(result) << c.what;
    const std::string message = result.message();
    EXPECT_LT(message.size(), 600u) << c.what << ": never the whole text";
    for (const auto& fact : c.facts) {
      EXPECT_NE(message.find(fact), std::string::npos) << c.what << "\n" << message;
    }
  }
}

}  // namespace
}  // namespace tidewell::test
