#include "dialog/shown_text.h"

#include <cstdio>

#include "platform/utf8.h"

namespace tidewell {

namespace {

// The length of the character at the start of bytes that a window can show, or 0: on Windows a
// lone surrogate too, which a name on the disk may hold (WTF-8).
std::size_t ShowableLength(std::string_view bytes) {
#ifdef _WIN32
  constexpr bool kSurrogates = true;
#else
  constexpr bool kSurrogates = false;
#endif
  return platform::DecodeUtf8(bytes, 0, kSurrogates).length;
}

}  // namespace

std::string ReadableText(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  while (!bytes.empty()) {
    const std::size_t length = ShowableLength(bytes);
    if (length == 0) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(bytes[0]));
      text += escaped;
      bytes.remove_prefix(1);
    } else {
      text.append(bytes.substr(0, length));
      bytes.remove_prefix(length);
    }
  }
  return text;
}

const std::string& ShownTexts::Put(int id, const std::string& bytes) {
  Entry& shown = m_shown[id];
  shown.bytes = bytes;
  shown.text = ReadableText(bytes);
  return shown.text;
}

std::string ShownTexts::Bytes(int id, const std::string& shown) const {
  const auto put = m_shown.find(id);
  return put != m_shown.end() && put->second.text == shown ? put->second.bytes : shown;
}

std::string ShownTexts::Shown(int id) const {
  const auto put = m_shown.find(id);
  return put != m_shown.end() ? put->second.text : std::string();
}

}  // namespace tidewell
