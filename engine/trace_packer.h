#pragma once

// One trace's samples packed into miniSEED records, piece by piece.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "engine/seed_codes.h"

namespace tidewell {

// Packs one trace's samples into miniSEED records piece by piece: each Add packs every record it
// can fill and keeps the rest for the next; the last Add packs the rest too. Steim-2,
// big-endian, quality D; the records carry on one sequence from piece to piece, and every
// record's start is the trace's start and the samples before it at the rate, rounded, so the
// records are byte for byte those of one msr_pack call over the whole trace, however it is cut:
// the header through msr_pack_header, the Steim-2 frames by an encoder of our own that makes the
// same choices.
class TracePacker {
 public:
  // A packer for no trace yet: Begin gives it one.
  TracePacker();
  TracePacker(const TraceCodes& codes, double rate, std::int64_t start, int recordLength);
  TracePacker(const TracePacker&) = delete;
  TracePacker& operator=(const TracePacker&) = delete;
  ~TracePacker();

  // Starts a new trace, its sequence from 1, whatever the one before left: the buffers stay, so
  // one packer per channel serves file after file without allocating again.
  void Begin(const TraceCodes& codes, double rate, std::int64_t start, int recordLength);
  // Appends the records made to out; returns 0, or -ENOMEM, or -EINVAL when libmseed refuses or
  // no trace was begun.
  int Add(std::span<const std::int32_t> samples, std::string& out, bool last);
  // Room for `count` more samples, to fill before Pack(count, ...): nullptr when out of memory.
  std::int32_t* Room(std::size_t count);
  // Add for the `count` samples written into Room.
  int Pack(std::size_t count, std::string& out, bool last);

 private:
  struct Trace;
  std::unique_ptr<Trace> m_trace;
};

}  // namespace tidewell
