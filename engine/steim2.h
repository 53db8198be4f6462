#pragma once

// Steim-2 frames: differences of samples packed into 64-byte frames of 32-bit words.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tidewell {

// The most samples a Steim-2 frame of 64 bytes holds.
inline constexpr std::size_t kSteim2FrameSamples = 105;

inline void PutBig16(std::uint8_t* at, unsigned value) {
  at[0] = static_cast<std::uint8_t>(value >> 8);
  at[1] = static_cast<std::uint8_t>(value);
}

inline void PutBig32(std::uint8_t* at, std::uint32_t value) {
  if constexpr (std::endian::native == std::endian::little) value = __builtin_bswap32(value);
  std::memcpy(at, &value, sizeof value);
}

// Steim-2 frames of samples[0..count) into `bytes` bytes (a multiple of 64) at out, as libmseed's
// msr_encode_steim2 writes them big-endian: `first` is the difference of samples[0] from the
// sample before it (0 for none). Returns the samples encoded, or -1 for a difference wider than
// 30 bits.
int EncodeSteim2(const std::int32_t* samples, std::size_t count, std::uint8_t* out, int bytes,
                 std::int32_t first);

// The first `count` samples of big-endian Steim-2 frames, `bytes` of them at `frames`, into out,
// which has room for count + kSteim2DecodeSlack: the first sample is the frames' forward
// integration constant, each next one the one before plus its difference. False when the frames
// hold fewer differences or a word has no width.
inline constexpr std::size_t kSteim2DecodeSlack = 7 * 15;
bool DecodeSteim2(const std::uint8_t* frames, std::size_t bytes, std::size_t count,
                  std::int32_t* out);

}  // namespace tidewell
