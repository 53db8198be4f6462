#pragma once

// UTF-8 text read character by character: the one decoder of names, messages and reports.

#include <cstddef>
#include <string_view>

namespace tidewell::platform {

// A character of UTF-8 text: its code point and its length in bytes. The length is 0 where the
// bytes begin no character: a stray continuation byte, a lead byte that begins none (C0, C1, F5
// to FF), an overlong form, a code point past U+10FFFF, a sequence cut short, or a surrogate
// (U+D800 to U+DFFF, which only WTF-8 holds) unless surrogates are allowed.
struct Utf8Char {
  char32_t code = 0;
  std::size_t length = 0;
};

// The character that begins at text[at], which must lie within the text.
Utf8Char DecodeUtf8(std::string_view text, std::size_t at, bool surrogates = false);

// The length of the character that begins at text[at], or 0 where none does.
inline std::size_t Utf8Length(std::string_view text, std::size_t at) {
  return DecodeUtf8(text, at).length;
}

// True when the whole text is valid UTF-8.
bool IsUtf8(std::string_view text);

}  // namespace tidewell::platform
