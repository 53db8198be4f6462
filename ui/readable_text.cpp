#include "ui/readable_text.h"

#include <cstdio>

namespace tidewell::ui {

namespace {

// Length of the UTF-8 sequence at `at`, or 0 when the byte there does not begin a valid one.
std::size_t Utf8Length(const std::string& bytes, std::size_t at) {
  const auto lead = static_cast<unsigned char>(bytes[at]);
  std::size_t length = 0;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) length = 2;
  if (lead >= 0xE0 && lead <= 0xEF) length = 3;
  if (lead >= 0xF0 && lead <= 0xF4) length = 4;
  if (length == 0 || at + length > bytes.size()) return 0;
  const std::string sequence = bytes.substr(at, length);
  // Overlong forms and surrogates do not come back the same from a round trip.
  return QString::fromUtf8(sequence).toUtf8().toStdString() == sequence ? length : 0;
}

}  // namespace

QString ReadableText(const std::string& bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t length = Utf8Length(bytes, at);
    if (length == 0) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(bytes[at]));
      text += escaped;
      ++at;
    } else {
      text.append(bytes, at, length);
      at += length;
    }
  }
  return QString::fromStdString(text);
}

}  // namespace tidewell::ui
