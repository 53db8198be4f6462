/*
 * Turns arbitrary bytes into displayable text, copying UTF-8 sequences whole and escaping the
 * rest.
 */
#include "ui/readable_text.h"

#include <cstdio>

#include "platform/utf8.h"

namespace tidewell::ui {

QString ReadableText(const std::string& bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t length = platform::Utf8Length(bytes, at);
    if (length == 0) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(bytes[at]));
      text += escaped;
      // Only one byte is skipped, so text right after a bad byte survives: FF 41 becomes \xFFA.
      ++at;
    } else {
      text.append(bytes, at, length);
      at += length;
    }
  }
  return QString::fromStdString(text);
}

}  // namespace tidewell::ui
