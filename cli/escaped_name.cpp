/*
 * Makes a name printable in one pass, copying whole UTF-8 characters and putting visible escapes
 * in place of control characters, line separators and stray bytes.
 */
#include "cli/escaped_name.h"

#include <cstdint>
#include <cstdio>
#include <string_view>

#include "platform/path.h"
#include "platform/utf8.h"

namespace tidewell::cli {

std::string EscapedName(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  char escape[8];
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t length = platform::Utf8Length(bytes, i);
    const auto byte = static_cast<unsigned char>(bytes[i]);
    const auto next = static_cast<unsigned char>(i + 1 < bytes.size() ? bytes[i + 1] : 0);
    // On Windows a backslash separates folders and is in no name: it stays.
    const bool backslash = byte == '\\' && platform::kSeparator != '\\';
    // Escaping the backslash too keeps a name that holds a backslash and an n (shown \\n) distinct
    // from one with a newline (shown \n).
    if (length == 1 && (byte < 0x20 || byte == 0x7F || backslash)) {
      static constexpr char kNamed[] = "\a\b\t\n\v\f\r\033\\";
      // Parallel to kNamed: LF is at index 3 there, and n is here.
      static constexpr char kLetter[] = "abtnvfre\\";
      // Without the literal's closing NUL, so that a NUL byte is not found and becomes \x00.
      const std::string_view named(kNamed, sizeof kNamed - 1);
      const std::size_t at = named.find(bytes[i]);
      if (at != std::string_view::npos) {
        out += '\\';
        out += kLetter[at];
      } else {
        std::snprintf(escape, sizeof escape, "\\x%02x", byte);
        out += escape;
      }
    } else if (length == 0) {
      std::snprintf(escape, sizeof escape, "\\x%02x", byte);
      out += escape;
    } else if (length == 2 && byte == 0xC2 && next <= 0x9F) {
      // C1 controls: C2 80 to C2 9F.
      std::snprintf(escape, sizeof escape, "\\u%04x", next);
      out += escape;
    } else if (length == 3 && bytes.compare(i, 2, "\xE2\x80") == 0 &&
               (bytes[i + 2] == '\xA8' || bytes[i + 2] == '\xA9')) {
      out += bytes[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
    } else {
      out.append(bytes, i, length);
    }
    // Past a stray byte by one only, so that the next byte is judged afresh.
    i += length == 0 ? 1 : length;
  }
  return out;
}

}  // namespace tidewell::cli
