#pragma once

// The text of the records: a numbered line per record, eight digits a sample, made in 64-bit
// words.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tidewell {

static_assert(std::endian::native == std::endian::little, "the text is laid out in 64-bit words");

// Bytes that FormatRecords and LineCounter::Put may write past the end of the text they make.
inline constexpr std::size_t kFormatSlack = 32;
// Bytes that FormatRecords may read past the last record it is given.
inline constexpr std::size_t kInputSlack = 8;

namespace detail {

constexpr std::array<std::uint32_t, 10000> MakeFourDigits() {
  std::array<std::uint32_t, 10000> table{};
  for (std::uint32_t i = 0; i < 10000; ++i) {
    table[i] = (0x30 + i / 1000) | (0x30 + i / 100 % 10) << 8 | (0x30 + i / 10 % 10) << 16 |
               (0x30 + i % 10) << 24;
  }
  return table;
}

// Counts up a line number's last eight digits, biased as LineCounter keeps them.
inline std::uint64_t StepDigits(std::uint64_t biased) {
  biased += 1;
  return biased + ((~biased & 0x8080808080808080ULL) >> 7) * 0xF6;
}

// The biased digits in text order, the leading `shift / 8` of them left out, zero bytes behind.
inline std::uint64_t DigitsText(std::uint64_t biased, int shift) {
  return __builtin_bswap64(biased - 0xC6C6C6C6C6C6C6C6ULL) >> shift;
}

}  // namespace detail

// "0000" to "9999", four text bytes in a word each: 40 KB, which stays in the first-level cache.
alignas(64) inline constexpr std::array<std::uint32_t, 10000> kFourDigits =
    detail::MakeFourDigits();

// The eight decimal digits of a value below 10^8, first digit in the lowest byte.
inline std::uint64_t EightDigits(std::uint32_t value) {
  const std::uint32_t high = value / 10000;
  return kFourDigits[high] | std::uint64_t{kFourDigits[value - high * 10000]} << 32;
}

// Writes a value below 10^8 as exactly eight decimal digits, without a branch: split by 10^4,
// each half looked up in the four-digit table.
inline void PutEightDigits(char* out, std::uint32_t value) {
  const std::uint64_t text = EightDigits(value);
  std::memcpy(out, &text, sizeof text);
}

// The line number in ASCII, counted up in place; at least six digits, widening by itself.
// Its last eight digits sit in one 64-bit word, a byte each, last digit lowest, every byte
// biased by 0xC6 so that a plain add carries from digit to digit: '9' is 0xFF, and a 0x00 left
// by a carry is put back to '0' (0xF6) without a branch.
class LineCounter {
 public:
  explicit LineCounter(std::uint64_t line);

  // Copies the digits to out and returns the end; may write up to 24 bytes in all.
  char* Put(char* out) const {
    std::memcpy(out, m_high, sizeof m_high);
    out += m_highWidth;
    const std::uint64_t text = detail::DigitsText(m_low, m_shift);
    std::memcpy(out, &text, sizeof text);
    return out + m_lowWidth;
  }

  void Increment() {
    m_low = detail::StepDigits(m_low);
    if (++m_line == m_next) *this = LineCounter(m_line);
  }

  int Width() const { return m_highWidth + m_lowWidth; }

 private:
  friend char* FormatRecords(const std::uint8_t*, std::size_t, int, LineCounter&, char*);

  std::uint64_t m_line;
  std::uint64_t m_next;  // the first line that shows its digits differently
  std::uint64_t m_low;   // the last eight digits, biased
  int m_shift;           // 8 * the leading zeros of m_low that are not shown
  int m_lowWidth;
  int m_highWidth;  // digits before the last eight, from line 10^8 on
  char m_high[16];
};

// Bytes of text that the first `records` records make, for a given number of samples per record.
std::uint64_t TextOffset(std::uint64_t records, int samples);

// Formats `count` records of 3-byte samples into text lines, numbered from `line` on; returns the
// end of the text. Reads up to kInputSlack bytes past the records and writes up to kFormatSlack
// bytes past the text.
char* FormatRecords(const std::uint8_t* records, std::size_t count, int samples, LineCounter& line,
                    char* out);

}  // namespace tidewell
