#pragma once

// The text output: a line per record, written in chunks on one or more lanes.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "engine/mirror_format.h"

namespace tidewell {

class TextFormat final : public MirrorFormat {
 public:
  TextFormat(platform::System& system, const ConvertSetup& setup);
  ~TextFormat() override;

  // Every record file has a text: its name is the record file's output name.
  std::optional<Problem> Admit(RecordFileFacts& facts) override;
  bool Reserve(const RecordInHand& file) override;
  Encoded Encode(const RecordInHand& file, platform::AtomicFile& output, ConversionEvents& events,
                 const std::atomic<bool>& abandon) override;
  void Release() override;

  // At most this many lanes share one file's chunks: the setup's lanes until set.
  void SetMaxLanes(unsigned lanes) { m_maxLanes = lanes; }

 private:
  struct Lanes;
  unsigned m_maxLanes;
  std::unique_ptr<Lanes> m_lanes;
};

}  // namespace tidewell
