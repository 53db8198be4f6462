#include "engine/text_format.h"

#include <limits>

namespace tidewell {

namespace {

std::uint32_t Sample(const std::uint8_t* bytes) {
  std::uint32_t value;
  std::memcpy(&value, bytes, sizeof value);  // one byte more than the sample, hence kInputSlack
  return value & 0xFFFFFFu;
}

// One loop per sample count, so that the compiler lays each line out at fixed offsets.
template <int kSamples>
char* FormatFixed(const std::uint8_t* in, std::size_t count, LineCounter& line, char* out) {
  for (std::size_t i = 0; i < count; ++i) {
    out = line.Put(out);
    for (int s = 0; s < kSamples; ++s) {
      out[0] = ' ';
      PutEightDigits(out + 1, Sample(in));
      out += 9;
      in += 3;
    }
    out[0] = '\r';
    out[1] = '\n';
    out += 2;
    line.Increment();
  }
  return out;
}

}  // namespace

LineCounter::LineCounter(std::uint64_t line) {
  std::memset(m_digits, '0', sizeof m_digits);
  char reversed[20];
  std::size_t count = 0;
  do {
    reversed[count++] = static_cast<char>('0' + line % 10);
    line /= 10;
  } while (line != 0);
  m_width = count < 6 ? 6 : count;
  for (std::size_t i = 0; i < count; ++i) m_digits[m_width - 1 - i] = reversed[i];
}

void LineCounter::Carry() {
  std::size_t i = m_width - 1;
  while (m_digits[i] > '9') {
    m_digits[i] = '0';
    if (i == 0) {
      // Every digit rolled over: one digit more, a leading 1 and zeros behind it.
      m_digits[0] = '1';
      m_digits[m_width++] = '0';
      return;
    }
    ++m_digits[--i];
  }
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
  switch (samples) {
    case 1:
      return FormatFixed<1>(records, count, line, out);
    case 2:
      return FormatFixed<2>(records, count, line, out);
    default:
      return FormatFixed<3>(records, count, line, out);
  }
}

}  // namespace tidewell
