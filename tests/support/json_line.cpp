/*
 * Reads the flat JSON objects and Base64 text that tests check, strictly enough that malformed
 * text is refused. ParseJsonLines cuts text at newlines and hands each line to ParseJsonLine,
 * which runs a Parser over it. The Parser moves a single position forward through the line, and
 * each step returns false at the first thing it does not accept, which ends the parse.
 */
#include "tests/support/json_line.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

namespace tidewell::test {

namespace {

// Accepts one object whose values are strings, numbers, literals or arrays of strings; a nested
// object matches no branch of Value and is refused. It keeps a reference to the text, which must
// outlive it.
class Parser {
 public:
  explicit Parser(const std::string& text) : m_text(text) {}

  bool Object(std::map<std::string, JsonValue>& object) {
    Space();
    if (!Take('{')) return false;
    Space();
    if (Take('}')) return End();
    for (;;) {
      std::string key;
      JsonValue value;
      Space();
      if (!String(key)) return false;
      Space();
      if (!Take(':')) return false;
      Space();
      // A repeated key makes emplace report no insertion, which fails the parse instead of hiding
      // the duplicate.
      if (!Value(value) || !object.emplace(key, value).second) return false;
      Space();
      if (Take('}')) return End();
      // After a comma the loop demands another key, so a trailing comma as in {"a":1,} fails.
      if (!Take(',')) return false;
    }
  }

 private:
  bool End() {
    Space();
    return m_at == m_text.size();
  }
  // Only blanks and tabs are skipped, so a line that ends in a carriage return is refused by End.
  void Space() {
    while (m_at < m_text.size() && (m_text[m_at] == ' ' || m_text[m_at] == '\t')) ++m_at;
  }
  bool Take(char c) {
    if (m_at < m_text.size() && m_text[m_at] == c) {
      ++m_at;
      return true;
    }
    return false;
  }
  bool Value(JsonValue& value) {
    if (m_at >= m_text.size()) return false;
    if (m_text[m_at] == '"') {
      value.kind = JsonValue::Kind::String;
      return String(value.text);
    }
    if (Take('[')) {
      value.kind = JsonValue::Kind::Array;
      Space();
      if (Take(']')) return true;
      for (;;) {
        std::string item;
        Space();
        if (!String(item)) return false;
        value.items.push_back(item);
        Space();
        if (Take(']')) return true;
        if (!Take(',')) return false;
      }
    }
    // The kind keeps JsonValue's default here and the word goes into text. Only the prefix is
    // compared: for "truex" this succeeds, and the caller then fails on the x.
    for (const char* literal : {"true", "false", "null"}) {
      const std::string word(literal);
      if (m_text.compare(m_at, word.size(), word) == 0) {
        m_at += word.size();
        value.text = word;
        return true;
      }
    }
    const std::size_t start = m_at;
    Take('-');
    const std::size_t digits = m_at;
    while (m_at < m_text.size() && m_text[m_at] >= '0' && m_text[m_at] <= '9') ++m_at;
    // Needs at least one digit and no leading zero: 0 and -0 pass, 01 and a lone minus fail. An
    // exponent is not read, so 1e5 stops at the e and the caller refuses it.
    if (m_at == digits || (m_text[digits] == '0' && m_at - digits > 1)) return false;
    if (Take('.')) {
      const std::size_t fraction = m_at;
      while (m_at < m_text.size() && m_text[m_at] >= '0' && m_text[m_at] <= '9') ++m_at;
      if (m_at == fraction) return false;
    }
    value.kind = JsonValue::Kind::Number;
    // Numbers stay as written, so large ones lose no precision.
    value.text = m_text.substr(start, m_at - start);
    return true;
  }
  bool Hex4(std::uint32_t& code) {
    if (m_at + 4 > m_text.size()) return false;
    code = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = m_text[m_at++];
      code <<= 4;
      if (c >= '0' && c <= '9')
        code |= static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f')
        code |= static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        code |= static_cast<std::uint32_t>(c - 'A' + 10);
      else
        return false;
    }
    return true;
  }
  // Appends a code point as one to four bytes, the lead byte carrying the top bits: 0xE9 becomes
  // C3 A9.
  static void Utf8(std::uint32_t code, std::string& out) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | code >> 6);
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | code >> 12);
      out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | code >> 18);
      out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  // Appends to out without clearing it, so callers pass an empty string. After a failure out may
  // hold the part read so far.
  bool String(std::string& out) {
    if (!Take('"')) return false;
    while (m_at < m_text.size()) {
      const char c = m_text[m_at++];
      if (c == '"') return true;
      // The cast matters where char is signed: without it, UTF-8 bytes from 0x80 up would be
      // negative and refused as control characters.
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (m_at >= m_text.size()) return false;
      const char escape = m_text[m_at++];
      switch (escape) {
        case '"':
        case '\\':
        case '/':
          out += escape;
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          std::uint32_t code = 0;
          if (!Hex4(code)) return false;
          if (code >= 0xD800 && code <= 0xDBFF) {
            std::uint32_t low = 0;
            if (!Take('\\') || !Take('u') || !Hex4(low) || low < 0xDC00 || low > 0xDFFF)
              return false;
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          }
          Utf8(code, out);
          break;
        }
        default:
          return false;
      }
    }
    return false;
  }

  const std::string& m_text;
  std::size_t m_at = 0;
};

}  // namespace

// After a failure, object holds the members read before the error.
bool ParseJsonLine(const std::string& line, std::map<std::string, JsonValue>& object) {
  object.clear();
  return Parser(line).Object(object);
}

bool DecodeBase64(const std::string& text, std::string& bytes) {
  static const std::string kDigits =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Empty text passes and gives no bytes. A wrong length leaves bytes as it was, while a bad
  // character found later leaves the groups decoded so far.
  if (text.size() % 4 != 0) return false;
  bytes.clear();
  for (std::size_t i = 0; i < text.size(); i += 4) {
    std::uint32_t group = 0;
    int padding = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const char c = text[i + j];
      std::uint32_t digit = 0;
      // Padding may stand only in the last two places of the last group; elsewhere '=' is not
      // among the digits and fails.
      if (c == '=' && i + 4 == text.size() && j >= 2) {
        ++padding;
      } else {
        const std::size_t at = kDigits.find(c);
        if (at == std::string::npos || padding > 0) return false;
        digit = static_cast<std::uint32_t>(at);
      }
      // Padding adds six zero bits, so the shifts below hold for short groups too: TWE= gives
      // 0x4D6100, of which the first two bytes, "Ma", are kept.
      group = group << 6 | digit;
    }
    bytes += static_cast<char>(group >> 16);
    if (padding < 2) bytes += static_cast<char>(group >> 8 & 0xFF);
    if (padding < 1) bytes += static_cast<char>(group & 0xFF);
  }
  return true;
}

std::vector<JsonObject> ParseJsonLines(const std::string& text) {
  std::vector<JsonObject> objects;
  std::size_t start = 0;
  // A line counts only once its newline is found; a tail without one is not parsed.
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = text.substr(start, end - start);
    JsonObject object;
    EXPECT_TRUE(ParseJsonLine(line, object)) << line;
    // A bad line fails the test but still adds its object, so indexes keep matching line numbers.
    objects.push_back(std::move(object));
  }
  return objects;
}

}  // namespace tidewell::test
