/*
 * Finds the first byte at which two texts differ and reports it without printing the texts whole.
 * SameTextFormat derives offset, line and column from the mismatch, then has Excerpt show the same
 * window of both texts; SameText wraps it with fixed labels.
 */
#include "tests/support/big_text.h"

#include <algorithm>
#include <cstdio>

namespace tidewell::test {

namespace {

// Bytes shown on each side of the first difference.
constexpr std::size_t kContext = 24;

// The bytes of text from `from` for up to `count` bytes, as a C string literal.
std::string Excerpt(const std::string& text, std::size_t from, std::size_t count) {
  std::string out = from > 0 ? "..\"" : "\"";
  const std::size_t end = std::min(text.size(), from + count);
  for (std::size_t i = from; i < end; ++i) {
    // Unsigned, so that 0xFF compares as 255 and prints as \xFF; as a negative char it would be
    // widened and print too many digits.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\\' || c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += end < text.size() ? "\".." : "\"";
  return out;
}

}  // namespace

::testing::AssertionResult SameTextFormat(const char* actualExpression,
                                          const char* expectedExpression, const std::string& actual,
                                          const std::string& expected) {
  const auto [a, e] = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
  if (a == actual.end() && e == expected.end()) return ::testing::AssertionSuccess();

  const std::size_t offset = static_cast<std::size_t>(a - actual.begin());
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(actual.begin(), a, '\n'));
  const std::size_t lineStart = actual.rfind('\n', offset == 0 ? 0 : offset - 1);
  const std::size_t column =
      lineStart == std::string::npos || offset == 0 ? offset + 1 : offset - lineStart;
  const std::size_t from = offset > kContext ? offset - kContext : 0;
  // 24 bytes before the difference and 24 from it on: offset 100 gives bytes 76 to 123, offset 10
  // gives 0 to 33.
  const std::size_t count = offset - from + kContext;
  return ::testing::AssertionFailure()
         << "The texts differ.\n  " << actualExpression << ": " << actual.size() << " bytes\n  "
         << expectedExpression << ": " << expected.size() << " bytes\n"
         << "  first difference at offset " << offset << " (line " << line << ", column " << column
         << ")"
         << (offset == actual.size() || offset == expected.size() ? ", where one text ends" : "")
         << "\n  " << actualExpression << ": " << Excerpt(actual, from, count) << "\n  "
         << expectedExpression << ": " << Excerpt(expected, from, count);
}

::testing::AssertionResult SameText(const std::string& actual, const std::string& expected) {
  return SameTextFormat("actual", "expected", actual, expected);
}

}  // namespace tidewell::test
