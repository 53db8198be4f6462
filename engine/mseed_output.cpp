// The mirror layout's miniSEED: a record file's whole records packed trace by trace.

#include "engine/mseed_output.h"

#include "engine/mseed_writer.h"
#include "engine/stamp_time.h"

namespace tidewell {

// On success both fields of timeline belong to this file. A refusal for its codes has already
// cleared traces but leaves start from the file before.
std::optional<Problem> AdmitMseed(const MseedOptions& options, const RecordFileFacts& facts,
                                  MseedTimeline& timeline) {
  const StartTime start = StampTime(facts.stamps);
  if (!start.valid) {
    return Problem{
        .cause = Cause::InvalidTime,
        .why = "its stamps " + StampText(facts.stamps) + " are no valid time (" + start.why + ")"};
  }
  std::string why;
  if (!MseedTraces(options, facts, timeline.traces, why)) {
    return Problem{.cause = Cause::NotMseed, .why = why};
  }
  timeline.start = start.micros;
  return std::nullopt;
}

MseedFormat::MseedFormat(platform::System& system, const ConvertSetup& setup,
                         std::shared_ptr<const MseedOptions> options)
    : MirrorFormat(system, setup), m_options(std::move(options)) {}

// Encode takes its start and codes from m_timeline as left here, so a file has to be encoded
// before the next one is admitted.
std::optional<Problem> MseedFormat::Admit(RecordFileFacts& facts) {
  if (std::optional<Problem> refused = AdmitMseed(*m_options, facts, m_timeline)) return refused;
  // Only an admitted file is renamed; the new ending replaces whatever follows the last dot.
  facts.outputName = MseedName(facts);
  return std::nullopt;
}

bool MseedFormat::Reserve(const RecordInHand& file) {
  static_cast<void>(file);
  return true;  // the writer takes its rounds' buffers as it begins, and says when it cannot
}

std::optional<FileResult> MseedFormat::NothingToWrite(const RecordInHand& file) {
  if (file.facts.wholeRecords > 0) return std::nullopt;
  FileResult result;
  result.source = file.path;
  // Counts as converted, with records and bytes left at 0.
  result.outcome = Outcome::Converted;
  result.tailBytes = file.facts.tailBytes;
  result.message = "it has no whole record: no miniSEED file is written";
  return result;
}

Encoded MseedFormat::Encode(const RecordInHand& file, platform::AtomicFile& output,
                            ConversionEvents& events, const std::atomic<bool>& abandon) {
  const std::uint64_t records = file.facts.wholeRecords;
  std::uint64_t done = 0;
  const MseedWritten written = WriteMseed(
      file.reader, records, m_timeline.traces, *m_options, m_timeline.start, output,
      [&](std::uint64_t piece) {
        done += piece;
        events.ReportProgress(done, records);
      },
      abandon, m_buffers);
  Encoded encoded;
  encoded.error = written.error;
  encoded.inWrite = written.inWrite;
  // An abandoned run also returns error 0, so the count decides: 600,000 records go in pieces of
  // 75,000, two a round, and an abandon seen before the third round leaves done at 150,000.
  encoded.complete = written.error == 0 && done == records;
  // The full count even when the run stopped early, so it holds only with complete.
  encoded.records = records;
  encoded.bytes = written.bytes;
  return encoded;
}

}  // namespace tidewell
