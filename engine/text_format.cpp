// Records formatted into their lines of text.

#include "engine/text_format.h"

#include <algorithm>
#include <limits>

namespace tidewell {

namespace {

std::uint32_t Sample(const std::uint8_t* bytes) {
  std::uint32_t value;
  std::memcpy(&value, bytes, sizeof value);  // one byte more than the sample, hence kInputSlack
  return value & 0xFFFFFFu;
}

// Lines whose number shows the same way throughout. One loop per sample count and per shape of
// the number, so that everything the loop needs stays in registers.
template <int kSamples, bool kHigh>
char* FormatRun(const std::uint8_t* in, std::size_t count, std::uint64_t& low, int shift,
                int lowWidth, const char* high, int highWidth, char* out) {
  std::uint64_t digits = low;
  for (std::size_t i = 0; i < count; ++i) {
    if constexpr (kHigh) {
      std::memcpy(out, high, 16);
      out += highWidth;
    }
    const std::uint64_t number = detail::DigitsText(digits, shift);
    std::memcpy(out, &number, sizeof number);
    out += lowWidth;
    for (int s = 0; s < kSamples; ++s) {
      out[0] = ' ';
      PutEightDigits(out + 1, Sample(in));
      out += 9;
      in += 3;
    }
    out[0] = '\r';
    out[1] = '\n';
    out += 2;
    digits = detail::StepDigits(digits);
  }
  low = digits;
  return out;
}

}  // namespace

LineCounter::LineCounter(std::uint64_t line) : m_line(line) {
  constexpr std::uint64_t kLowLimit = 100000000;
  std::uint64_t low = line % kLowLimit;
  m_low = 0;
  for (int i = 0; i < 8; ++i, low /= 10) m_low |= (0xF6 + low % 10) << (8 * i);
  std::memset(m_high, 0, sizeof m_high);
  if (line < kLowLimit) {
    m_lowWidth = line < 1000000 ? 6 : line < 10000000 ? 7 : 8;
    m_highWidth = 0;
    m_next = line < 1000000 ? 1000000 : line < 10000000 ? 10000000 : kLowLimit;
  } else {
    // The digits above the last eight change once every 10^8 lines: made here, then copied.
    std::uint64_t high = line / kLowLimit;
    char reversed[20];
    int count = 0;
    for (; high != 0; high /= 10) reversed[count++] = static_cast<char>('0' + high % 10);
    for (int i = 0; i < count; ++i) m_high[i] = reversed[count - 1 - i];
    m_highWidth = count;
    m_lowWidth = 8;
    const std::uint64_t next = (line / kLowLimit + 1) * kLowLimit;
    m_next = next < line ? std::numeric_limits<std::uint64_t>::max() : next;
  }
  m_shift = 8 * (8 - m_lowWidth);
}

std::uint64_t TextOffset(std::uint64_t records, int samples) {
  std::uint64_t bytes = records * (9u * static_cast<std::uint64_t>(samples) + 2u) + 6u * records;
  // Lines from 10^k on (k >= 6) carry one digit more than six for each such k.
  for (std::uint64_t power = 1000000; power < records;) {
    bytes += records - power;
    if (power > std::numeric_limits<std::uint64_t>::max() / 10) break;
    power *= 10;
  }
  return bytes;
}

char* FormatRecords(const std::uint8_t* records, std::size_t count, int samples, LineCounter& line,
                    char* out) {
  const std::size_t recordBytes = 3 * static_cast<std::size_t>(samples);
  while (count > 0) {
    const std::size_t run =
        static_cast<std::size_t>(std::min<std::uint64_t>(count, line.m_next - line.m_line));
    const bool high = line.m_highWidth > 0;
    const auto format = samples == 1   ? (high ? FormatRun<1, true> : FormatRun<1, false>)
                        : samples == 2 ? (high ? FormatRun<2, true> : FormatRun<2, false>)
                                       : (high ? FormatRun<3, true> : FormatRun<3, false>);
    out = format(records, run, line.m_low, line.m_shift, line.m_lowWidth, line.m_high,
                 line.m_highWidth, out);
    records += run * recordBytes;
    count -= run;
    line.m_line += run;
    if (line.m_line == line.m_next) line = LineCounter(line.m_line);
  }
  return out;
}

}  // namespace tidewell
