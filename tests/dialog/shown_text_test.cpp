#include "dialog/shown_text.h"

#include <gtest/gtest.h>

#include <string>

namespace tidewell {
namespace {

TEST(ShownTextTest, ShowsUtf8AsItIsAndEveryOtherByteAsItsValue) {
  const struct {
    std::string bytes, shown;
  } cases[] = {
      {"/data/in", "/data/in"},
      {"/caf\xC3\xA9", "/caf\xC3\xA9"},                  // UTF-8
      {"/caf\xE9", "/caf\\xE9"},                         // Latin-1
      {"\xC0\xAF", "\\xC0\\xAF"},                        // an overlong '/'
      {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},      // past U+10FFFF
      {"\xE2\x82", "\\xE2\\x82"},                        // cut short
      {std::string("a\0b", 3), std::string("a\0b", 3)},  // a NUL is a character
#ifdef _WIN32
      {"\xED\xA0\x80", "\xED\xA0\x80"},  // a lone surrogate, as a name on the disk may hold
#else
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},
#endif
  };
  for (const auto& c : cases) EXPECT_EQ(ReadableText(c.bytes), c.shown) << c.shown;
}

TEST(ShownTextTest, ABoxGivesBackTheBytesPutThereUntilItShowsSomethingElse) {
  ShownTexts texts;
  const std::string folder = "/data/caf\xE9";
  const std::string& shown = texts.Put(1002, folder);
  EXPECT_EQ(shown, "/data/caf\\xE9");
  EXPECT_EQ(texts.Bytes(1002, shown), folder);
  EXPECT_EQ(texts.Shown(1002), shown);
  // Typed over by the user: what it shows, even an escape typed by hand.
  EXPECT_EQ(texts.Bytes(1002, "/data/caf\\xE9x"), "/data/caf\\xE9x");
  // Another box, and a box the program never filled.
  EXPECT_EQ(texts.Bytes(1000, shown), shown);
  EXPECT_EQ(texts.Shown(1000), "");
  texts.Put(1002, "/other");
  EXPECT_EQ(texts.Bytes(1002, "/data/caf\\xE9"), "/data/caf\\xE9") << "only the last text counts";
}

}  // namespace
}  // namespace tidewell
