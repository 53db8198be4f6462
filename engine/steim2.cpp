// The Steim-2 encoder: libmseed's choices, word by word, many times faster.

#include "engine/steim2.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace tidewell {

namespace {

int SignedBits(std::int32_t value) {
  const auto magnitude = static_cast<std::uint32_t>(value ^ (value >> 31));
  return 33 - std::countl_zero(magnitude);
}

// The ways to pack differences into a word, by how many: field width, the word's own two-bit
// code (Steim-2's dnib) and its two-bit code among the frame's nibbles.
struct WordShape {
  int bits;
  std::uint32_t dnib;
  std::uint32_t nibble;
};
constexpr WordShape kShapes[8] = {{0, 0, 0}, {30, 1, 2}, {15, 2, 2}, {10, 3, 2},
                                  {8, 0, 1}, {6, 0, 3},  {5, 1, 3},  {4, 2, 3}};

}  // namespace

int EncodeSteim2(const std::int32_t* samples, std::size_t count, std::uint8_t* out, int bytes,
                 std::int32_t first) {
  if (count == 0) return 0;
  const int frames = bytes / 64;
  // Differences wrap as libmseed's int32_t arithmetic does.
  const auto difference = [&](std::size_t i) {
    return i == 0 ? first
                  : static_cast<std::int32_t>(static_cast<std::uint32_t>(samples[i]) -
                                              static_cast<std::uint32_t>(samples[i - 1]));
  };
  std::size_t done = 0;
  int frame = 0;
  for (; frame < frames && done < count; ++frame) {
    std::uint8_t* words = out + 64 * frame;
    std::uint32_t nibbles = 0;
    int word = 1;
    if (frame == 0) {
      PutBig32(words + 4, static_cast<std::uint32_t>(samples[0]));
      word = 3;
    }
    for (; word < 16 && done < count; ++word) {
      if (done > 0) {
        // Runs of single differences of 30 bits, the words of samples that wander widely, in a
        // tight loop: each takes one sample and the nibble 2.
        const int from = word;
        const int stop = static_cast<int>(
            std::min<std::size_t>(16, static_cast<std::size_t>(word) + (count - done)));
        for (; word < stop; ++word, ++done) {
          const std::uint32_t wide = static_cast<std::uint32_t>(samples[done]) -
                                     static_cast<std::uint32_t>(samples[done - 1]);
          if (wide + 0x4000u < 0x8000u || wide + 0x20000000u >= 0x40000000u) break;
          PutBig32(words + 4 * word, 1u << 30 | (wide & 0x3FFFFFFFu));
        }
        nibbles |= 0xAAAAAAAAu & ((1u << (32 - 2 * from)) - 1) &
                   ~(word == 16 ? 0u : (1u << (32 - 2 * word)) - 1);
        if (word == 16 || done == count) break;
      }
      // Greedy as libmseed: the most differences, up to 7, whose widest fits their field.
      std::int32_t diffs[7];
      diffs[0] = difference(done);
      if (static_cast<std::uint32_t>(diffs[0]) + 0x4000u >= 0x8000u) {
        // One difference of 30 bits: the usual word of samples that wander widely.
        if (static_cast<std::uint32_t>(diffs[0]) + 0x20000000u >= 0x40000000u) return -1;
        PutBig32(words + 4 * word, 1u << 30 | (static_cast<std::uint32_t>(diffs[0]) & 0x3FFFFFFFu));
        nibbles |= 2u << (30 - 2 * word);
        ++done;
        continue;
      }
      int widest = SignedBits(diffs[0]);
      const std::size_t ahead = std::min<std::size_t>(7, count - done);
      std::size_t take = 1;
      static constexpr int kLimit[8] = {0, 30, 15, 10, 8, 6, 5, 4};
      // The limits fall as the run grows: the first run too wide ends the search.
      for (std::size_t k = 2; k <= ahead; ++k) {
        diffs[k - 1] = difference(done + k - 1);
        widest = std::max(widest, SignedBits(diffs[k - 1]));
        if (widest > kLimit[k]) break;
        take = k;
      }
      const WordShape shape = kShapes[take];
      const std::uint32_t mask = (1u << shape.bits) - 1;
      std::uint32_t value = shape.dnib << 30;
      for (std::size_t i = 0; i < take; ++i) {
        value |= (static_cast<std::uint32_t>(diffs[i]) & mask)
                 << (shape.bits * static_cast<int>(take - 1 - i));
      }
      PutBig32(words + 4 * word, value);
      nibbles |= shape.nibble << (30 - 2 * word);
      done += take;
    }
    // Words the samples did not reach stay zero.
    std::memset(words + 4 * word, 0, static_cast<std::size_t>(64 - 4 * word));
    PutBig32(words, nibbles);
  }
  PutBig32(out + 8, static_cast<std::uint32_t>(samples[done - 1]));
  std::memset(out + 64 * frame, 0, static_cast<std::size_t>(bytes - 64 * frame));
  return static_cast<int>(done);
}

}  // namespace tidewell
