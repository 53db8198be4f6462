// The Steim-2 encoder: libmseed's choices, word by word, without its branches.

#include "engine/steim2.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tidewell {

namespace {

// How a word packs `take` differences (the index): the word's own two-bit code (Steim-2's dnib)
// in place, its two-bit code among the frame's nibbles, the field's mask, and for each of seven
// differences the factor that moves its field into place (0 for one the word does not take).
struct WordShape {
  std::uint32_t head;
  std::uint32_t nibble;
  std::uint32_t mask;
  std::uint32_t place[7];
};

constexpr WordShape Shape(int take, int bits, std::uint32_t dnib, std::uint32_t nibble) {
  WordShape shape{dnib << 30, nibble, bits == 0 ? 0 : (1u << bits) - 1, {}};
  for (int i = 0; i < take; ++i) shape.place[i] = 1u << (bits * (take - 1 - i));
  return shape;
}

constexpr WordShape kShapes[8] = {Shape(0, 0, 0, 0),  Shape(1, 30, 1, 2), Shape(2, 15, 2, 2),
                                  Shape(3, 10, 3, 2), Shape(4, 8, 0, 1),  Shape(5, 6, 0, 3),
                                  Shape(6, 5, 1, 3),  Shape(7, 4, 2, 3)};

// The differences of a record's samples and how many of them, from each on, one word takes:
// made a block at a time ahead of the words, eight at a time in vector code where there is some,
// so that a word only looks its count up.
class Differences {
 public:
  Differences(const std::int32_t* samples, std::size_t count, std::int32_t first)
      : m_samples(samples), m_count(count), m_first(first) {}

  // Makes the word that starts at difference `at` known.
  void Reach(std::size_t at) {
    if (at >= m_base && at < m_known) return;
    m_base = at;
    const std::size_t end = std::min(m_count, at + kBlock);
    const std::size_t n = end - at;
    const std::int32_t* samples = m_samples + at;
    std::size_t i = 0;
    if (at == 0) {
      Put(0, m_first);
      i = 1;
    }
#if defined(__SSE2__)
    for (; i + 8 <= n; i += 8) {
      const __m128i d0 = _mm_sub_epi32(Load(samples + i), Load(samples + i - 1));
      const __m128i d1 = _mm_sub_epi32(Load(samples + i + 4), Load(samples + i + 3));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(m_diffs + i), d0);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(m_diffs + i + 4), d1);
      const __m128i s0 = _mm_xor_si128(d0, _mm_srai_epi32(d0, 31));
      const __m128i s1 = _mm_xor_si128(d1, _mm_srai_epi32(d1, 31));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(m_sizes + i), _mm_packs_epi32(s0, s1));
    }
#endif
    for (; i < n; ++i) {
      Put(i, static_cast<std::int32_t>(static_cast<std::uint32_t>(samples[i]) -
                                       static_cast<std::uint32_t>(samples[i - 1])));
    }
    // Past the samples, differences that fit no field but one of 30 bits.
    for (i = n; i < n + 8; ++i) {
      m_diffs[i] = 0;
      m_sizes[i] = INT16_MAX;
    }
    // libmseed's greedy choice: the most differences, up to 7, all of which fit the field of a
    // word of that many (30, 15, 10, 8, 6, 5 or 4 bits). The fields narrow as the word takes
    // more, so counting the numbers that qualify gives the largest; the sizes or'ed stay below
    // a power of two when each of them does.
    i = 0;
#if defined(__SSE2__)
    for (; i + 8 <= n; i += 8) {
      __m128i all = Load(m_sizes + i);
      __m128i take = _mm_set1_epi16(1);
      for (int k = 1; k < 7; ++k) {
        all = _mm_or_si128(all, Load(m_sizes + i + static_cast<std::size_t>(k)));
        take = _mm_sub_epi16(take, _mm_cmpgt_epi16(_mm_set1_epi16(kLimits[k]), all));
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(m_takes + i), take);
    }
#endif
    for (; i < n; ++i) {
      int all = m_sizes[i];
      int take = 1;
      for (int k = 1; k < 7; ++k) {
        all |= m_sizes[i + static_cast<std::size_t>(k)];
        take += static_cast<int>(all < kLimits[k]);
      }
      m_takes[i] = static_cast<std::int16_t>(take);
    }
    // A word near the block's end looks at differences not yet made: it waits for the next.
    m_known = end == m_count ? end : end - 6;
  }

  const std::int32_t* DiffsAt(std::size_t at) const {
    return m_diffs + (at - m_base);
  }
  int TakeAt(std::size_t at) const {
    return m_takes[at - m_base];
  }

 private:
  static constexpr std::size_t kBlock = 512;
  // A word of k+1 differences takes those whose sizes are below kLimits[k] (30 bits, for one,
  // is checked as the word is made: sizes stop at 16 bits here).
  static constexpr std::int16_t kLimits[7] = {0, 1 << 14, 1 << 9, 1 << 7, 1 << 5, 1 << 4, 1 << 3};

#if defined(__SSE2__)
  template <typename T>
  static __m128i Load(const T* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  }
#endif

  // A difference and its size, below 2^(bits-1) when it fits a field of that many bits; sizes
  // of 16 bits and more are kept as the largest of 16.
  void Put(std::size_t slot, std::int32_t diff) {
    m_diffs[slot] = diff;
    m_sizes[slot] = static_cast<std::int16_t>(std::min(diff ^ (diff >> 31), 0x7FFF));
  }

  const std::int32_t* m_samples;
  std::size_t m_count;
  std::int32_t m_first;
  std::size_t m_base = 0, m_known = 0;  // the words from [m_base, m_known) are known
  std::int32_t m_diffs[kBlock + 8];
  std::int16_t m_sizes[kBlock + 8];
  std::int16_t m_takes[kBlock];
};

// The word of the first `take` differences, without a branch on how many.
std::uint32_t Word(const std::int32_t* diffs, int take) {
  const WordShape& shape = kShapes[take];
  std::uint32_t value = shape.head;
  for (int i = 0; i < 7; ++i) {
    value |= (static_cast<std::uint32_t>(diffs[i]) & shape.mask) * shape.place[i];
  }
  return value;
}

}  // namespace

int EncodeSteim2(const std::int32_t* samples, std::size_t count, std::uint8_t* out, int bytes,
                 std::int32_t first) {
  if (count == 0) return 0;
  const int frames = bytes / 64;
  Differences differences(samples, count, first);
  std::size_t done = 0;
  int frame = 0;
  bool wide = false;  // the last word took one difference of 30 bits: more may follow
  for (; frame < frames && done < count; ++frame) {
    std::uint8_t* words = out + 64 * frame;
    std::uint32_t nibbles = 0;
    int word = 1;
    if (frame == 0) {
      PutBig32(words + 4, static_cast<std::uint32_t>(samples[0]));
      word = 3;
    }
    for (; word < 16 && done < count; ++word) {
      if (wide) {
        // Runs of single differences of 30 bits, the words of samples that wander widely, in a
        // tight loop: each takes one sample and the nibble 2.
        const int from = word;
        const int stop = static_cast<int>(
            std::min<std::size_t>(16, static_cast<std::size_t>(word) + (count - done)));
        for (; word < stop; ++word, ++done) {
          const std::uint32_t step = static_cast<std::uint32_t>(samples[done]) -
                                     static_cast<std::uint32_t>(samples[done - 1]);
          if (step + 0x4000u < 0x8000u || step + 0x20000000u >= 0x40000000u) break;
          PutBig32(words + 4 * word, 1u << 30 | (step & 0x3FFFFFFFu));
        }
        nibbles |= 0xAAAAAAAAu & ((1u << (32 - 2 * from)) - 1) &
                   ~(word == 16 ? 0u : (1u << (32 - 2 * word)) - 1);
        if (word == 16 || done == count) break;
        wide = false;
      }
      // A difference wider than 15 bits is a word of its own: no block of differences is made
      // for it, which samples that wander widely would otherwise pay at every record.
      const std::uint32_t step = done == 0 ? static_cast<std::uint32_t>(first)
                                           : static_cast<std::uint32_t>(samples[done]) -
                                                 static_cast<std::uint32_t>(samples[done - 1]);
      if (step + 0x4000u >= 0x8000u) {
        if (step + 0x20000000u >= 0x40000000u) return -1;  // wider than 30 bits
        PutBig32(words + 4 * word, 1u << 30 | (step & 0x3FFFFFFFu));
        nibbles |= 2u << (30 - 2 * word);
        ++done;
        wide = true;
        continue;
      }
      differences.Reach(done);
      const int take = differences.TakeAt(done);
      const std::int32_t* diffs = differences.DiffsAt(done);
      if (take == 1 && static_cast<std::uint32_t>(diffs[0]) + 0x20000000u >= 0x40000000u) {
        return -1;  // wider than 30 bits
      }
      PutBig32(words + 4 * word, Word(diffs, take));
      nibbles |= kShapes[take].nibble << (30 - 2 * word);
      done += static_cast<std::size_t>(take);
      wide = take == 1;
    }
    // Words the samples did not reach stay zero.
    std::memset(words + 4 * word, 0, static_cast<std::size_t>(64 - 4 * word));
    PutBig32(words, nibbles);
  }
  PutBig32(out + 8, static_cast<std::uint32_t>(samples[done - 1]));
  std::memset(out + 64 * frame, 0, static_cast<std::size_t>(bytes - 64 * frame));
  return static_cast<int>(done);
}

namespace {

std::uint32_t Big32(const std::uint8_t* at) {
  std::uint32_t value;
  std::memcpy(&value, at, sizeof value);
  if constexpr (std::endian::native == std::endian::little) value = __builtin_bswap32(value);
  return value;
}

// Stores the `take` fields of `bits` bits each of a word, from its high end down, sign-extended.
template <int take, int bits>
inline int Fields(std::uint32_t word, std::int32_t* into) {
  for (int i = 0; i < take; ++i) {
    into[i] = static_cast<std::int32_t>(word << (32 - bits * (take - i))) >> (32 - bits);
  }
  return take;
}

}  // namespace

bool DecodeSteim2(const std::uint8_t* frames, std::size_t bytes, std::size_t count,
                  std::int32_t* out) {
  if (count == 0) return true;
  if (bytes < 64) return false;
  std::size_t got = 0;
  for (std::size_t frame = 0; frame + 64 <= bytes && got < count; frame += 64) {
    const std::uint8_t* at = frames + frame;
    const std::uint32_t nibbles = Big32(at);
    // The first frame's second and third words are the integration constants.
    for (int i = frame == 0 ? 3 : 1; i < 16; ++i) {
      const std::uint32_t word = Big32(at + 4 * i);
      std::int32_t* into = out + got;
      int n = 0;
      switch (((nibbles >> (30 - 2 * i)) & 3u) << 2 | word >> 30) {
        case 0b0100:
        case 0b0101:
        case 0b0110:
        case 0b0111:
          n = Fields<4, 8>(word, into);
          break;
        case 0b1001:
          n = Fields<1, 30>(word, into);
          break;
        case 0b1010:
          n = Fields<2, 15>(word, into);
          break;
        case 0b1011:
          n = Fields<3, 10>(word, into);
          break;
        case 0b1100:
          n = Fields<5, 6>(word, into);
          break;
        case 0b1101:
          n = Fields<6, 5>(word, into);
          break;
        case 0b1110:
          n = Fields<7, 4>(word, into);
          break;
        case 0b1000:
        case 0b1111:
          return false;  // a word of no width
        default:
          break;  // no differences
      }
      got += static_cast<std::size_t>(n);
    }
  }
  if (got < count) return false;
  // The first difference is from the record before; the first sample is given whole.
  std::uint32_t sample = Big32(frames + 4);
  out[0] = static_cast<std::int32_t>(sample);
  for (std::size_t i = 1; i < count; ++i) {
    sample += static_cast<std::uint32_t>(out[i]);
    out[i] = static_cast<std::int32_t>(sample);
  }
  return true;
}

}  // namespace tidewell
