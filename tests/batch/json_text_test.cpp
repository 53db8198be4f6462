/*
 * Checks the JSON text of a report: a string must stay valid JSON whatever bytes a path holds, and
 * bytes that are not UTF-8 must be recoverable from base64. The first test takes the string and
 * base64 functions alone; the second takes the member AppendJsonText builds and reads it back with
 * a parser.
 */
#include "batch/json_text.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/utf8.h"
#include "tests/support/json_line.h"

namespace tidewell {
namespace {

TEST(JsonText, StringsAreValidJsonAndBytesSurviveInBase64) {
  // In the bad sequences each byte gives its own U+FFFD: the cut e2 82 gives two, the surrogate ed
  // a0 80 three. U+00A0 lies just past the C1 controls and stays as it is.
  const struct {
    std::string bytes;
    std::string json;
    bool utf8;
  } cases[] = {
      {"plain/path.r01", "\"plain/path.r01\"", true},
      {"quote\" back\\ tab\t cr\r lf\n bell\x07",
       "\"quote\\\" back\\\\ tab\\t cr\\r lf\\n bell\\u0007\"", true},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8c\x8a", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8c\x8a\"",
       true},
      {"latin1 \xe9t\xe9", "\"latin1 \xef\xbf\xbdt\xef\xbf\xbd\"", false},
      {"cut \xe2\x82", "\"cut \xef\xbf\xbd\xef\xbf\xbd\"", false},
      {"overlong \xc0\xaf", "\"overlong \xef\xbf\xbd\xef\xbf\xbd\"", false},
      {"surrogate \xed\xa0\x80", "\"surrogate \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\"", false},
      {"", "\"\"", true},
      // The C1 controls, CSI among them, never reach a terminal that shows the report.
      {"csi \xc2\x9b"
       "2J \xc2\x80 \xc2\x9f \xc2\xa0",
       "\"csi \\u009b2J \\u0080 \\u009f \xc2\xa0\"", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JsonString(c.bytes), c.json) << c.bytes;
    EXPECT_EQ(platform::IsUtf8(c.bytes), c.utf8) << c.bytes;
    std::string decoded;
    ASSERT_TRUE(test::DecodeBase64(Base64(c.bytes), decoded)) << Base64(c.bytes);
    EXPECT_EQ(decoded, c.bytes);
  }
  // The three lengths cover no padding, one sign and two.
  EXPECT_EQ(Base64("Man"), "TWFu");
  EXPECT_EQ(Base64("Ma"), "TWE=");
  EXPECT_EQ(Base64("M"), "TQ==");
}

TEST(JsonText, AMemberThatIsNotUtf8HasItsBytesBesideIt) {
  const struct {
    std::string text;
    std::string member;
  } cases[] = {
      {"in/a.r01", "\"path\":\"in/a.r01\""},
      {"", "\"path\":\"\""},
      {"caf\xc3\xa9.r01", "\"path\":\"caf\xc3\xa9.r01\""},
      {"caf\xe9.r01", "\"path\":\"caf\xef\xbf\xbd.r01\",\"path_base64\":\"Y2Fm6S5yMDE=\""},
      {"\xff", "\"path\":\"\xef\xbf\xbd\",\"path_base64\":\"/w==\""},
  };
  for (const auto& c : cases) {
    std::string json = "{";
    AppendJsonText(json, "path", c.text);
    // The first member follows the brace without a comma, and closing the object is left to the
    // caller.
    EXPECT_EQ(json, "{" + c.member) << c.text;
    // The object parses, and the exact bytes come back from the base64 where there is one.
    std::map<std::string, test::JsonValue> object;
    ASSERT_TRUE(test::ParseJsonLine(json + "}", object)) << json;
    EXPECT_EQ(object.count("path_base64"), platform::IsUtf8(c.text) ? 0u : 1u);
    // Without a base64 member the text itself must already be the exact bytes.
    std::string bytes = object.at("path").text;
    if (object.count("path_base64") != 0) {
      ASSERT_TRUE(test::DecodeBase64(object.at("path_base64").text, bytes));
    }
    EXPECT_EQ(bytes, c.text);
  }
}

}  // namespace
}  // namespace tidewell
