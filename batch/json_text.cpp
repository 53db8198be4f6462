/*
 * Turns arbitrary bytes into JSON text without losing any. Strings are walked one UTF-8 sequence
 * at a time, escaping what JSON or a terminal would act on and replacing stray bytes. Since that
 * replacement cannot be undone, a member whose text is not valid UTF-8 gets a base64 twin holding
 * the original bytes.
 */
#include "batch/json_text.h"

#include <cstdint>
#include <cstdio>

#include "platform/utf8.h"

namespace tidewell {

namespace {

// Lies above every byte value, so that even the code 0 of a NUL stays distinct from it.
constexpr unsigned kNoControl = 0x100;

// The code of the control character a valid UTF-8 sequence is: C0, DEL or C1 (U+0080 to U+009F,
// which a terminal showing the text would obey too); kNoControl for any other character.
unsigned ControlCode(std::string_view sequence) {
  const auto lead = static_cast<unsigned char>(sequence[0]);
  if (lead < 0x20 || lead == 0x7F) return lead;
  // U+0085 is the bytes C2 85: after the lead C2 the second byte equals the code itself.
  const bool c1 = lead == 0xC2 && static_cast<unsigned char>(sequence[1]) < 0xA0;
  return c1 ? static_cast<unsigned char>(sequence[1]) : kNoControl;
}

}  // namespace

std::string JsonString(std::string_view text) {
  std::string json = "\"";
  while (!text.empty()) {
    const std::size_t length = platform::Utf8Length(text, 0);
    if (length == 0) {
      json += "\xEF\xBF\xBD";  // U+FFFD
      // Only one byte is dropped, so a valid sequence right after a stray byte is still
      // recognised.
      text.remove_prefix(1);
      continue;
    }
    const char c = text[0];
    if (c == '"' || c == '\\') {
      json += '\\';
      json += c;
    } else if (c == '\n') {
      json += "\\n";
    } else if (c == '\r') {
      json += "\\r";
    } else if (c == '\t') {
      json += "\\t";
    } else if (const unsigned code = ControlCode(text.substr(0, length)); code != kNoControl) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", code);
      json += escape;
    } else {
      json.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  return json + '"';
}

std::string Base64(std::string_view bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const auto byte = [&](std::size_t at) {
      return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at]));
    };
    const std::uint32_t group = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    // "Man" is 4D 61 6E, cut into 19, 22, 5 and 46: "TWFu".
    for (int shift = 18; shift >= 0; shift -= 6) out += kDigits[(group >> shift) & 63];
  }
  // One or two bytes are left, padded with zero bits: "M" gives "TQ==" and "Ma" gives "TWE=".
  if (i < bytes.size()) {
    std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (i + 1 < bytes.size()) {
      group |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    }
    out += kDigits[(group >> 18) & 63];
    out += kDigits[(group >> 12) & 63];
    out += i + 1 < bytes.size() ? kDigits[(group >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// The key is written unescaped, and the commas around the member are the caller's to write.
void AppendJsonText(std::string& json, std::string_view key, std::string_view text) {
  json += '"';
  json += key;
  json += "\":";
  json += JsonString(text);
  if (!platform::IsUtf8(text)) {
    json += ",\"";
    json += key;
    json += "_base64\":\"";
    json += Base64(text);
    json += '"';
  }
}

}  // namespace tidewell
