#pragma once

// The text a window shows for bytes such as a path, and the way back from what a box shows to the
// bytes put there, so that a folder name that is not UTF-8 survives a path box.

#include <map>
#include <string>
#include <string_view>

namespace tidewell {

// The text shown for bytes: valid UTF-8 as it is, every other byte as \xNN. On Windows, where a
// name on the disk may hold a lone surrogate, its three bytes (WTF-8) show as the character.
std::string ReadableText(std::string_view bytes);

// The bytes the program put into each control and the text shown for them.
class ShownTexts {
 public:
  // Notes bytes put into control `id`; the text to show for them.
  const std::string& Put(int id, const std::string& bytes);
  // The bytes of control `id` as it shows `shown` (UTF-8) now: the bytes put there while it
  // still shows their text, or else what it shows, as the user typed it.
  std::string Bytes(int id, const std::string& shown) const;
  // The text shown for what was put into control `id` last; empty when nothing was.
  std::string Shown(int id) const;

 private:
  struct Entry {
    std::string bytes;
    std::string text;
  };
  std::map<int, Entry> m_shown;
};

}  // namespace tidewell
