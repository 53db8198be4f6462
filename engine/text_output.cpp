// The text of a record file in chunks of records, each formatted by a lane and written at its own
// offset of the output.

#include "engine/text_output.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "engine/text_format.h"
#include "platform/work_pool.h"

namespace tidewell {

namespace {

// Records formatted in one piece: about 2 MiB of text for three samples per record.
constexpr std::uint64_t kChunkRecords = 1u << 16;

// How a file's records are cut into chunks, and what each lane needs to hold one.
struct Plan {
  std::uint64_t records = 0;
  std::uint64_t chunkRecords = 0;
  std::uint64_t chunks = 0;
  unsigned lanes = 1;
  std::size_t inBytes = 0;  // 0 when the reader holds the whole file
  std::size_t outBytes = 0;
};

Plan MakePlan(const RecordInHand& file, unsigned maxLanes) {
  const RecordFileFacts& facts = file.facts;
  Plan plan;
  plan.records = facts.records;
  plan.chunkRecords = std::max<std::uint64_t>(1, std::min(plan.records, kChunkRecords));
  plan.chunks = (plan.records + plan.chunkRecords - 1) / plan.chunkRecords;
  if (plan.chunks > 1) {
    const unsigned cores = platform::WorkPool::Shared().Threads();
    plan.lanes = static_cast<unsigned>(std::min<std::uint64_t>({maxLanes, cores, plan.chunks}));
  }
  // Lines only grow longer, so the file's last line is its longest.
  const int samples = facts.samples;
  const std::uint64_t longestLine =
      plan.records == 0 ? 0
                        : TextOffset(plan.records, samples) - TextOffset(plan.records - 1, samples);
  if (!file.reader.InMemory()) plan.inBytes = file.reader.BufferBytes(plan.chunkRecords);
  plan.outBytes = static_cast<std::size_t>(plan.chunkRecords * longestLine) + kFormatSlack;
  return plan;
}

// The first failure of any lane; the other lanes stop at their next chunk.
struct Failure {
  std::mutex mutex;
  std::atomic<bool> failed{false};
  int error = 0;
  bool inWrite = false;

  void Set(int code, bool write) {
    std::lock_guard lock(mutex);
    if (failed.load()) return;
    error = code;
    inWrite = write;
    failed.store(true);
  }
};

// The records written so far, told to the host one chunk at a time.
class Progress {
 public:
  Progress(ConversionEvents& events, std::uint64_t total) : m_events(events), m_total(total) {}

  void Add(std::uint64_t records) {
    std::lock_guard lock(m_mutex);
    m_done += records;
    m_events.ReportProgress(m_done, m_total);
  }
  bool Complete() {
    std::lock_guard lock(m_mutex);
    return m_done == m_total;
  }

 private:
  ConversionEvents& m_events;
  const std::uint64_t m_total;
  std::mutex m_mutex;
  std::uint64_t m_done = 0;
};

}  // namespace

// The buffers of every lane, taken from the system so that a test can refuse them.
struct TextFormat::Lanes {
  explicit Lanes(platform::System& files) : system(files) {}
  ~Lanes() {
    for (std::uint8_t* block : in) system.Release(block);
    for (char* block : out) system.Release(block);
  }

  platform::System& system;
  Plan plan;
  std::vector<std::uint8_t*> in;
  std::vector<char*> out;
};

TextFormat::TextFormat(platform::System& system, const ConvertSetup& setup)
    : MirrorFormat(system, setup), m_maxLanes(std::max(1u, setup.lanes)) {}

TextFormat::~TextFormat() = default;

std::optional<Problem> TextFormat::Admit(RecordFileFacts& facts) {
  static_cast<void>(facts);
  return std::nullopt;
}

bool TextFormat::Reserve(const RecordInHand& file) {
  m_lanes = std::make_unique<Lanes>(System());
  Lanes& lanes = *m_lanes;
  lanes.plan = MakePlan(file, m_maxLanes);
  for (unsigned lane = 0; lane < lanes.plan.lanes; ++lane) {
    if (lanes.plan.inBytes > 0) {
      auto* in = static_cast<std::uint8_t*>(System().Allocate(lanes.plan.inBytes));
      if (in == nullptr) return false;
      lanes.in.push_back(in);
    }
    auto* out = static_cast<char*>(System().Allocate(lanes.plan.outBytes));
    if (out == nullptr) return false;
    lanes.out.push_back(out);
  }
  return true;
}

void TextFormat::Release() {
  m_lanes.reset();
}

Encoded TextFormat::Encode(const RecordInHand& file, platform::AtomicFile& output,
                           ConversionEvents& events, const std::atomic<bool>& abandon) {
  const Plan& plan = m_lanes->plan;
  const int samples = file.facts.samples;
  // A text written in many pieces finds its blocks ready: the file system need not reserve room
  // piece by piece. Only a hint: where it is refused, the writes find their own room or fail.
  if (plan.chunks > 1) output.Preallocate(TextOffset(plan.records, samples));
  std::atomic<std::uint64_t> nextChunk{0};
  Failure failure;
  Progress progress(events, plan.records);
  // Lane 0 is this thread; the others are the pool's while a worker is free, and run out of
  // chunks to take once this one has done them all.
  platform::RunLanes(plan.lanes, [&](unsigned lane) {
    std::uint8_t* in = m_lanes->in.empty() ? nullptr : m_lanes->in[lane];
    char* out = m_lanes->out[lane];
    for (;;) {
      const std::uint64_t chunk = nextChunk.fetch_add(1);
      if (chunk >= plan.chunks || failure.failed.load() || abandon.load()) return;
      const std::uint64_t first = chunk * plan.chunkRecords;
      const std::uint64_t count = std::min(plan.chunkRecords, plan.records - first);
      const std::uint8_t* records = nullptr;
      const int read = file.reader.Read(first, count, in, &records);
      if (read < 0) return failure.Set(read, false);
      LineCounter line(first);
      const char* end = FormatRecords(records, static_cast<std::size_t>(count), samples, line, out);
      const int written =
          output.WriteAt(out, static_cast<std::size_t>(end - out), TextOffset(first, samples));
      if (written < 0) return failure.Set(written, true);
      progress.Add(count);
    }
  });
  Encoded encoded;
  encoded.error = failure.error;
  encoded.inWrite = failure.inWrite;
  encoded.complete = !failure.failed.load() && progress.Complete();
  encoded.records = plan.records;
  encoded.bytes = TextOffset(plan.records, samples);
  return encoded;
}

}  // namespace tidewell
