/*
 * Decodes UTF-8 strictly, one character at a time, and validates a whole text by stepping from
 * each decoded length to the next.
 */
#include "platform/utf8.h"

namespace tidewell::platform {

Utf8Char DecodeUtf8(std::string_view text, std::size_t at, bool surrogates) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  char32_t code = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07u;
  } else {
    return {};
  }
  // Checked before the continuation bytes are read, so none is read past the end.
  if (text.size() - at < length) return {};
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(k) & 0xC0) != 0x80) return {};
    // E2 82 AC gives 0x2, 0x82, then 0x20AC.
    code = code << 6 | (byte(k) & 0x3Fu);
  }
  // Indexed by length: E0 80 80 decodes to 0, below 0x800, so it is refused as overlong.
  constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
  if (code < kLeast[length] || code > 0x10FFFF || (surrogate && !surrogates)) return {};
  return {code, length};
}

bool IsUtf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = Utf8Length(text, at);
    // Without this return, a length of 0 would loop forever.
    if (length == 0) return false;
    at += length;
  }
  return true;
}

}  // namespace tidewell::platform
