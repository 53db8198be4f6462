#pragma once

#include <map>
#include <string>
#include <vector>

namespace tidewell::test {

// One value of a flat JSON object: its kind and its text (strings decoded to UTF-8, numbers and
// literals as written).
struct JsonValue {
  enum class Kind { String, Number, Literal } kind = Kind::Literal;
  std::string text;
};

// Parses one line holding a flat JSON object (no nested objects or arrays), strictly: false on
// anything that is not valid JSON of that shape.
bool ParseJsonLine(const std::string& line, std::map<std::string, JsonValue>& object);

// Decodes standard base64 with padding; false on anything else.
bool DecodeBase64(const std::string& text, std::string& bytes);

}  // namespace tidewell::test
