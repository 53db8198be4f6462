#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace tidewell::platform {
namespace {

TEST(Utf8, DecodesEachCharacterAndRefusesWhatIsNoUtf8) {
  const struct {
    std::string bytes;
    char32_t code;
    std::size_t length;  // 0: no character begins there
    std::size_t withSurrogates;
  } cases[] = {
      {"A", U'A', 1, 1},
      {"\x7f", 0x7F, 1, 1},
      {"\xc2\x80", 0x80, 2, 2},
      {"\xc3\xa9", 0xE9, 2, 2},
      {"\xe2\x82\xac", 0x20AC, 3, 3},
      {"\xef\xbf\xbf", 0xFFFF, 3, 3},
      {"\xf0\x9f\x8c\x8a", 0x1F30A, 4, 4},
      {"\xf4\x8f\xbf\xbf", 0x10FFFF, 4, 4},
      {"\x80", 0, 0, 0},               // a continuation byte alone
      {"\xc0\xaf", 0, 0, 0},           // overlong '/'
      {"\xc1\xbf", 0, 0, 0},           // overlong
      {"\xe0\x9f\xbf", 0, 0, 0},       // overlong three bytes
      {"\xf0\x8f\xbf\xbf", 0, 0, 0},   // overlong four bytes
      {"\xf4\x90\x80\x80", 0, 0, 0},   // past U+10FFFF
      {"\xf5\x80\x80\x80", 0, 0, 0},   // no lead byte
      {"\xe2\x82", 0, 0, 0},           // cut short by the end
      {"\xe2\x28\xa1", 0, 0, 0},       // a second byte that continues nothing
      {"\xed\xa0\x80", 0xD800, 0, 3},  // a surrogate: WTF-8 only
      {"\xed\xbf\xbf", 0xDFFF, 0, 3},
      {"\xed\x9f\xbf", 0xD7FF, 3, 3},
  };
  for (const auto& c : cases) {
    const Utf8Char strict = DecodeUtf8(c.bytes, 0);
    EXPECT_EQ(strict.length, c.length) << c.bytes;
    if (c.length > 0) {
      EXPECT_EQ(strict.code, c.code) << c.bytes;
    }
    const Utf8Char wtf8 = DecodeUtf8(c.bytes, 0, true);
    EXPECT_EQ(wtf8.length, c.withSurrogates) << c.bytes;
    if (c.withSurrogates > 0) {
      EXPECT_EQ(wtf8.code, c.code) << c.bytes;
    }
    EXPECT_EQ(IsUtf8(c.bytes), c.length == c.bytes.size()) << c.bytes;
  }
  // A character is read where it begins, and the text's end bounds it.
  const std::string text = "a\xc3\xa9\xe2\x82";
  EXPECT_EQ(DecodeUtf8(text, 1).code, 0xE9u);
  EXPECT_EQ(DecodeUtf8(text, 3).length, 0u);
  EXPECT_TRUE(IsUtf8(""));
}

}  // namespace
}  // namespace tidewell::platform
