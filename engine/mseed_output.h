#pragma once

// miniSEED files in the mirror layout: one NAME.mseed where the text would be, a trace per
// channel, every whole record's samples and no others.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/mirror_format.h"
#include "engine/mseed_options.h"
#include "engine/mseed_writer.h"
#include "engine/seed_codes.h"

namespace tidewell {

// What miniSEED makes of a record file: its start and a trace's codes per channel.
struct MseedTimeline {
  std::int64_t start = 0;  // the time of its first sample, in microseconds since 1970
  std::vector<TraceCodes> traces;
};

// Checks that a record file can become miniSEED: its stamps are a time, its station and the
// channel codes are codes. The problem (InvalidTime, NotMseed) when it cannot.
std::optional<Problem> AdmitMseed(const MseedOptions& options, const RecordFileFacts& facts,
                                  MseedTimeline& timeline);

class MseedFormat final : public MirrorFormat {
 public:
  MseedFormat(platform::System& system, const ConvertSetup& setup,
              std::shared_ptr<const MseedOptions> options);

  std::optional<Problem> Admit(RecordFileFacts& facts) override;
  bool Reserve(const RecordInHand& file) override;
  Encoded Encode(const RecordInHand& file, platform::AtomicFile& output, ConversionEvents& events,
                 const std::atomic<bool>& abandon) override;
  // A record file without a whole record has no samples to hold: no file is written for it.
  std::optional<FileResult> NothingToWrite(const RecordInHand& file) override;

 private:
  std::shared_ptr<const MseedOptions> m_options;
  MseedTimeline m_timeline;  // of the file admitted last
  MseedBuffers m_buffers;    // kept from file to file
};

}  // namespace tidewell
