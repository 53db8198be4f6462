#pragma once

// miniSEED from a record file: its traces' codes, its samples packed as Steim-2 records.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/mseed_options.h"
#include "engine/record_file.h"
#include "engine/record_reader.h"
#include "engine/seed_codes.h"
#include "engine/steim2.h"
#include "engine/trace_packer.h"
#include "platform/output_file.h"
#include "platform/system.h"

namespace tidewell {

// Whether libmseed can write a sample rate in a record's header.
bool MseedRateFits(double rate);

// The codes of every channel of a record file, upper case, or why it cannot become miniSEED: its
// station is no code, or --channels gives fewer codes than it has channels.
bool MseedTraces(const MseedOptions& options, const RecordFileFacts& facts,
                 std::vector<TraceCodes>& traces, std::string& why);

// The name of a record file's miniSEED file in the mirror layout: its text's name with .mseed in
// place of .Add.
std::string MseedName(const RecordFileFacts& facts);

struct MseedWritten {
  int error = 0;         // 0, or a negative errno value (platform::kEndedEarly for a file shrunk)
  bool inWrite = false;  // the error is the output's
  std::uint64_t bytes = 0;
};

// The buffers of WriteMseed, kept by its caller from one file to the next so that no file pays
// for taking and faulting in memory again: a packer per channel, two rounds of input and of
// records, grown to the largest file's rounds.
struct MseedBuffers {
  std::vector<std::unique_ptr<TracePacker>> packers;
  std::vector<std::vector<std::uint8_t>> raw;
  std::vector<std::string> packed;
};

// Writes the miniSEED of the first `records` records of every channel of a record file into
// output: rounds of pieces of records are read through the reader in turn, their channels' pieces
// packed side by side on the pool while the round before is written (piece after piece, channel
// after channel) and the round after is read, so memory stays at two rounds whatever the file's
// size. `progress` hears the records done after every piece written; an abandon asked for stops
// at the next round.
MseedWritten WriteMseed(const RecordReader& reader, std::uint64_t records,
                        const std::vector<TraceCodes>& traces, const MseedOptions& options,
                        std::int64_t start, platform::AtomicFile& output,
                        const std::function<void(std::uint64_t records)>& progress,
                        const std::atomic<bool>& abandon, MseedBuffers& buffers);

}  // namespace tidewell
