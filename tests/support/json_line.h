#pragma once

#include <map>
#include <string>
#include <vector>

namespace tidewell::test {

// One value of a flat JSON object: its kind and its text (strings decoded to UTF-8, numbers and
// literals as written), or the strings of an array.
struct JsonValue {
  enum class Kind { String, Number, Literal, Array } kind = Kind::Literal;
  std::string text;
  std::vector<std::string> items;
};

// Parses one line holding a flat JSON object (no nested objects; arrays of strings only),
// strictly: false on anything that is not valid JSON of that shape.
bool ParseJsonLine(const std::string& line, std::map<std::string, JsonValue>& object);

using JsonObject = std::map<std::string, JsonValue>;

// The objects of JSON Lines text, a line each, each line checked by ParseJsonLine (a test fails
// where one is not valid).
std::vector<JsonObject> ParseJsonLines(const std::string& text);

// Decodes standard base64 with padding; false on anything else.
bool DecodeBase64(const std::string& text, std::string& bytes);

}  // namespace tidewell::test
