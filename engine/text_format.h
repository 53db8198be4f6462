#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tidewell {

// Bytes that FormatRecords and LineCounter::Put may write past the end of the text they make.
inline constexpr std::size_t kFormatSlack = 32;
// Bytes that FormatRecords may read past the last record it is given.
inline constexpr std::size_t kInputSlack = 8;

// Writes a value below 10^8 as exactly eight decimal digits, without a branch: the value is split
// into 4-digit, 2-digit and 1-digit lanes of one 64-bit word, most significant digit first.
inline void PutEightDigits(char* out, std::uint32_t value) {
  const std::uint64_t high = value / 10000;
  const std::uint64_t quads = high | (static_cast<std::uint64_t>(value - high * 10000) << 32);
  const std::uint64_t hundreds = ((quads * 10486) >> 20) & 0x0000007F0000007FULL;
  const std::uint64_t pairs = hundreds | ((quads - hundreds * 100) << 16);
  const std::uint64_t tens = ((pairs * 103) >> 10) & 0x000F000F000F000FULL;
  const std::uint64_t digits = tens | ((pairs - tens * 10) << 8);
  const std::uint64_t text = digits + 0x3030303030303030ULL;
  std::memcpy(out, &text, sizeof text);
}

// The line number in ASCII, counted up in place; at least six digits, widening by itself.
class LineCounter {
 public:
  explicit LineCounter(std::uint64_t line);

  // Copies the digits to out and returns the end; may write up to 24 bytes in all.
  char* Put(char* out) const {
    if (m_width <= 8) {
      std::memcpy(out, m_digits, 8);
    } else {
      std::memcpy(out, m_digits, sizeof m_digits);
    }
    return out + m_width;
  }

  void Increment() {
    if (++m_digits[m_width - 1] <= '9') return;
    Carry();
  }

  int Width() const { return static_cast<int>(m_width); }

 private:
  void Carry();

  char m_digits[24];
  std::size_t m_width = 6;
};

// Bytes of text that the first `records` records make, for a given number of samples per record.
std::uint64_t TextOffset(std::uint64_t records, int samples);

// Formats `count` records of 3-byte samples into text lines, numbered from `line` on; returns the
// end of the text. Reads up to kInputSlack bytes past the records and writes up to kFormatSlack
// bytes past the text.
char* FormatRecords(const std::uint8_t* records, std::size_t count, int samples, LineCounter& line,
                    char* out);

}  // namespace tidewell
