// One record file's conversion: its first read, the output's folder, name and question, the text
// written in chunks on one or two lanes, and its rename into place.

#include "engine/converter.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "engine/overwrite_policy.h"
#include "engine/stamp_time.h"
#include "engine/text_format.h"
#include "platform/output_file.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/work_pool.h"

namespace tidewell {

namespace {

// Records formatted in one piece: about 2 MiB of text for three samples per record.
constexpr std::uint64_t kChunkRecords = 1u << 16;
constexpr unsigned kMaxLanes = 2;
// Bytes past the data of the first read that a cut-short last record and FormatRecords may use.
constexpr std::size_t kHeadSlack = 16 + kInputSlack;

// How a file's records are cut into chunks, and what each lane needs to hold one.
struct Plan {
  int samples = 3;
  std::uint64_t fileSize = 0;
  std::uint64_t records = 0;
  std::uint64_t chunkRecords = 0;
  std::uint64_t chunks = 0;
  unsigned lanes = 1;
  std::size_t inBytes = 0;  // 0 when the first read holds the whole file
  std::size_t outBytes = 0;

  std::uint64_t RecordBytes() const { return 3u * static_cast<std::uint64_t>(samples); }
};

Plan MakePlan(const RecordFileFacts& facts, bool wholeFileRead) {
  Plan plan;
  const int samples = facts.samples;
  plan.samples = samples;
  plan.fileSize = facts.length;
  plan.records = facts.records;
  plan.chunkRecords = std::max<std::uint64_t>(1, std::min(plan.records, kChunkRecords));
  plan.chunks = (plan.records + plan.chunkRecords - 1) / plan.chunkRecords;
  if (plan.chunks > 1) {
    const unsigned cores = platform::WorkPool::Shared().Threads();
    plan.lanes = static_cast<unsigned>(std::min<std::uint64_t>({kMaxLanes, cores, plan.chunks}));
  }
  // Lines only grow longer, so the file's last line is its longest.
  const std::uint64_t longestLine =
      plan.records == 0 ? 0
                        : TextOffset(plan.records, samples) - TextOffset(plan.records - 1, samples);
  if (!wholeFileRead) {
    plan.inBytes = static_cast<std::size_t>(plan.chunkRecords * plan.RecordBytes()) + kInputSlack;
  }
  plan.outBytes = static_cast<std::size_t>(plan.chunkRecords * longestLine) + kFormatSlack;
  return plan;
}

// The buffers of every lane, taken from the system so that a test can refuse them.
class Workspace {
 public:
  explicit Workspace(platform::System& system) : m_system(system) {}
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;
  ~Workspace() {
    for (unsigned lane = 0; lane < kMaxLanes; ++lane) {
      if (m_in[lane] != nullptr) m_system.Release(m_in[lane]);
      if (m_out[lane] != nullptr) m_system.Release(m_out[lane]);
    }
  }

  // Takes an input buffer (unless the file is read already) and an output buffer for each lane;
  // false when memory is short.
  bool Allocate(const Plan& plan) {
    for (unsigned lane = 0; lane < plan.lanes; ++lane) {
      if (plan.inBytes > 0) {
        m_in[lane] = static_cast<std::uint8_t*>(m_system.Allocate(plan.inBytes));
        if (m_in[lane] == nullptr) return false;
      }
      m_out[lane] = static_cast<char*>(m_system.Allocate(plan.outBytes));
      if (m_out[lane] == nullptr) return false;
    }
    return true;
  }

  std::uint8_t* In(unsigned lane) const { return m_in[lane]; }
  char* Out(unsigned lane) const { return m_out[lane]; }

 private:
  platform::System& m_system;
  std::uint8_t* m_in[kMaxLanes] = {};
  char* m_out[kMaxLanes] = {};
};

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

// Formats chunk after chunk and writes each at its own offset of the output. The records come
// from the file, or from `whole` when the first read took the whole file in.
void RunLane(platform::System& system, int inputFd, const std::uint8_t* whole, const Plan& plan,
             std::uint8_t* in, char* out, platform::AtomicFile& output,
             std::atomic<std::uint64_t>& nextChunk, Failure& failure, Progress& progress,
             const std::atomic<bool>& abandon) {
  for (;;) {
    const std::uint64_t chunk = nextChunk.fetch_add(1);
    if (chunk >= plan.chunks || failure.failed.load() || abandon.load()) return;
    const std::uint64_t first = chunk * plan.chunkRecords;
    const std::uint64_t count = std::min(plan.chunkRecords, plan.records - first);
    const std::uint64_t inOffset = kHeaderSize + first * plan.RecordBytes();
    const std::uint8_t* records = whole + inOffset;
    if (whole == nullptr) {
      const std::size_t wanted = static_cast<std::size_t>(count * plan.RecordBytes());
      const std::size_t available =
          static_cast<std::size_t>(std::min<std::uint64_t>(wanted, plan.fileSize - inOffset));
      const ssize_t got = platform::ReadFully(system, inputFd, in, available, inOffset);
      if (got < 0) return failure.Set(static_cast<int>(got), false);
      // Shrunk since its length was taken: the records past its end are not there to convert.
      if (static_cast<std::size_t>(got) < available)
        return failure.Set(platform::kEndedEarly, false);
      // Bytes the file never had (a last record cut short) count as zero.
      std::memset(in + available, 0, wanted - available + kInputSlack);
      records = in;
    }

    LineCounter line(first);
    const char* end =
        FormatRecords(records, static_cast<std::size_t>(count), plan.samples, line, out);
    const int written =
        output.WriteAt(out, static_cast<std::size_t>(end - out), TextOffset(first, plan.samples));
    if (written < 0) return failure.Set(written, true);
    progress.Add(count);
  }
}

}  // namespace

// Gives the claim on an output up unless its text was written.
class Converter::ClaimHolder {
 public:
  ClaimHolder(OutputClaims& claims, std::string outputPath, std::string recordFile)
      : m_claims(claims),
        m_outputPath(std::move(outputPath)),
        m_recordFile(std::move(recordFile)) {}
  ClaimHolder(const ClaimHolder&) = delete;
  ClaimHolder& operator=(const ClaimHolder&) = delete;
  ~ClaimHolder() {
    if (!m_kept) m_claims.Release(m_outputPath, m_recordFile);
  }
  // The claim holds: the text was written, or (kept) was there and is kept as it is.
  void Keep(bool kept = false) {
    m_kept = true;
    if (kept) m_claims.MarkKept(m_outputPath, m_recordFile);
  }

 private:
  OutputClaims& m_claims;
  const std::string m_outputPath;
  const std::string m_recordFile;
  bool m_kept = false;
};

namespace {

class FdCloser {
 public:
  FdCloser(platform::System& system, int fd) : m_system(system), m_fd(fd) {}
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;
  ~FdCloser() {
    if (m_fd >= 0) m_system.Close(m_fd);
  }
  // The file is someone else's to close now.
  void Release() { m_fd = -1; }

 private:
  platform::System& m_system;
  int m_fd;
};

}  // namespace

// A file on its way from its first read to its text: the record file, its plan and buffers, and
// once its turn has claimed and opened the output, the temporary being written.
struct Converter::Writing {
  Writing(platform::System& files, ConversionEvents& events, int input, const std::uint8_t* head,
          const Plan& layout)
      : system(files),
        fd(input),
        whole(head),
        plan(layout),
        workspace(files),
        output(files),
        progress(events, layout.records) {}
  Writing(const Writing&) = delete;
  Writing& operator=(const Writing&) = delete;
  ~Writing() {
    output.Discard();  // a text that did not get its name
    if (ownsFd) system.Close(fd);
  }

  platform::System& system;
  int fd;                     // the record file, or -1 when the first read took it all in
  bool ownsFd = false;        // closed with this, once the turn that opened it has returned
  const std::uint8_t* whole;  // the whole file when the first read took it in, or nullptr
  const Plan plan;
  Workspace workspace;
  platform::AtomicFile output;
  std::string outputPath;
  std::unique_ptr<ClaimHolder> claim;
  std::atomic<std::uint64_t> nextChunk{0};
  Failure failure;
  Progress progress;
  std::uint64_t mseedBytes = 0;  // miniSEED: the bytes written
};

std::string RelativeFolder(const std::string& szSourcePath, const std::string& recordFile) {
  if (recordFile.size() <= szSourcePath.size() + 1) return {};
  const std::string strTemp = recordFile.substr(szSourcePath.size() + 1);
  const std::size_t cut = platform::LastSeparator(strTemp);
  return cut == std::string::npos ? std::string() : strTemp.substr(0, cut);
}

Converter::Converter(ConverterState& state, ConversionEvents& events, platform::System& system)
    : m_state(state), m_events(events), m_system(system), m_head(kHeadBytes + kHeadSlack) {}

Converter::~Converter() = default;

Outcome Converter::ConvertFile(const std::string& path) {
  return Finish(BeginFile(path));
}

Outcome Converter::Finish(std::optional<Outcome> begun) {
  if (begun) return *begun;
  WriteText();
  return EndFile();
}

std::optional<Outcome> Converter::BeginFile(const std::string& path) {
  m_writing.reset();
  m_last = FileFacts();
  m_file = path;
  if (m_abandon.load()) return Outcome::NotReached;
  // Non-blocking, so that a FIFO with a record file's name cannot hang the batch.
  const int fd = m_system.Open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return PassOver(Cause::CannotOpen, CannotReadText(fd));
  FdCloser closer(m_system, fd);

  // One read takes the header, and the whole of a small file with it.
  const ssize_t got = platform::ReadFully(m_system, fd, m_head.data(), kHeadBytes, 0);
  // A pipe or terminal has no length to read up to: passed over like a file without the signature.
  if (got == -ESPIPE) return PassOver(Cause::CannotOpen, CannotReadText(static_cast<int>(got)));
  if (got < 0) {
    return Tell({.kind = ProblemKind::ReadFailed, .error = static_cast<int>(got)},
                Outcome::ReadError);
  }
  const std::optional<Outcome> result = ConvertHead(fd, static_cast<std::size_t>(got));
  if (!result) {
    // Its text is still to be written: the file stays open for that.
    m_writing->ownsFd = true;
    closer.Release();
  }
  return result;
}

void Converter::WriteText() {
  Writing& writing = *m_writing;
  if (m_options.format == OutputFormat::Mseed) return WriteMseedText(writing);
  const Plan& plan = writing.plan;
  // A text written in many pieces finds its blocks ready: the file system need not reserve room
  // piece by piece. Only a hint: where it is refused, the writes find their own room or fail.
  if (plan.chunks > 1) writing.output.Preallocate(TextOffset(plan.records, plan.samples));
  // Lane 0 is this thread; the others are the pool's while a worker is free, and run out of
  // chunks to take once this one has done them all.
  platform::RunLanes(writing.plan.lanes, [&](unsigned lane) {
    RunLane(m_system, writing.fd, writing.whole, writing.plan, writing.workspace.In(lane),
            writing.workspace.Out(lane), writing.output, writing.nextChunk, writing.failure,
            writing.progress, m_abandon);
  });
}

Outcome Converter::EndFile() {
  const std::unique_ptr<Writing> writing = std::move(m_writing);
  const Failure& failure = writing->failure;
  // Given up half way, or for a host that has closed (which hears of no failure either): the
  // temporary goes, and an older file of that name stays as it was.
  if (m_abandon.load() || (!failure.failed.load() && !writing->progress.Complete())) {
    return Outcome::NotReached;
  }
  if (failure.failed.load()) {
    return failure.inWrite ? Tell({.kind = ProblemKind::WriteFailed,
                                   .outputPath = writing->outputPath,
                                   .error = failure.error},
                                  Outcome::WriteError)
                           : Tell({.kind = ProblemKind::ReadFailed, .error = failure.error},
                                  Outcome::ReadError);
  }
  const Plan& plan = writing->plan;
  const std::uint64_t bytes = m_options.format == OutputFormat::Mseed
                                  ? writing->mseedBytes
                                  : TextOffset(plan.records, plan.samples);
  return Commit(writing->output, writing->outputPath, plan.records, bytes, *writing->claim);
}

Outcome Converter::ConvertContent(const std::string& path, std::span<const std::uint8_t> content) {
  if (content.size() >= kHeadBytes) return ConvertFile(path);  // not all of it, perhaps
  m_last = FileFacts();
  m_file = path;
  if (m_abandon.load()) return Outcome::NotReached;
  std::memcpy(m_head.data(), content.data(), content.size());
  return Finish(ConvertHead(-1, content.size()));
}

std::optional<Outcome> Converter::ConvertHead(int fd, std::size_t got) {
  const std::span<const std::uint8_t> head(m_head.data(), got);
  // A read that stops short has met the end of the file: its length is known without asking.
  const bool wholeFileRead = head.size() < kHeadBytes;
  RecordFileFacts facts = ExamineRecordFile(head, head.size());
  // A file shorter than its header is passed over like one without the signature.
  if (!facts.IsRecordFile()) {
    return PassOver(facts.signature ? Cause::ShorterThanHeader : Cause::NoSignature,
                    facts.WhyNotRecordFile());
  }

  if (!wholeFileRead) {
    std::uint64_t size = 0;
    const int error = m_system.FileSize(fd, size);
    if (error < 0) {
      return Tell({.kind = ProblemKind::ReadFailed, .error = error}, Outcome::ReadError);
    }
    facts = ExamineRecordFile(head, size);
  } else {
    // Bytes the file does not have (a last record cut short) count as zero.
    std::memset(m_head.data() + head.size(), 0, kHeadSlack);
  }
  if (m_options.format == OutputFormat::Mseed) {
    if (const auto refused = BeginMseed(facts)) return refused;
  }

  auto writing =
      std::make_unique<Writing>(m_system, m_events, fd, wholeFileRead ? m_head.data() : nullptr,
                                MakePlan(facts, wholeFileRead));
  if (!writing->workspace.Allocate(writing->plan)) {
    m_last.cause = Cause::OutOfMemory;
    return Tell({.kind = ProblemKind::OutOfMemory}, Outcome::NotWritten);
  }

  return PrepareOutput(RelativeFolder(m_state.szSourcePath, m_file), facts, std::move(writing),
                       nullptr);
}

PreparedFile::~PreparedFile() {
  if (fd >= 0) system.Close(fd);
}

std::unique_ptr<PreparedFile> Converter::Prepare(const std::string& path) {
  // An output kept when it exists is decided on the disk as it is at the file's turn; miniSEED
  // is written at its turn alone.
  if (m_options.keepExisting || m_options.format != OutputFormat::Text) return nullptr;
  const int fd = m_system.Open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return nullptr;
  auto prepared = std::make_unique<PreparedFile>(m_system);
  prepared->fd = fd;
  prepared->path = path;
  const ssize_t got = platform::ReadFully(m_system, fd, m_head.data(), kHeadBytes, 0);
  if (got < 0 || static_cast<std::size_t>(got) >= kHeadBytes) return nullptr;
  const std::span<const std::uint8_t> head(m_head.data(), static_cast<std::size_t>(got));
  prepared->content.assign(head.begin(), head.end());
  prepared->facts = ExamineRecordFile(head, head.size());
  if (!prepared->facts.IsRecordFile()) return prepared;
  WriteAhead(*prepared);
  return prepared;
}

void Converter::PrepareAgain(PreparedFile& prepared) {
  if (!prepared.folderMissing) return;
  std::memcpy(m_head.data(), prepared.content.data(), prepared.content.size());
  WriteAhead(prepared);
}

void Converter::WriteAhead(PreparedFile& prepared) {
  const std::size_t size = prepared.content.size();
  // Bytes the file does not have (a last record cut short) count as zero.
  std::memset(m_head.data() + size, 0, kHeadSlack);
  const std::string folder = m_state.szDestinationPath + platform::kSeparator +
                             RelativeFolder(m_state.szSourcePath, prepared.path);
  const int error = prepared.output.Create(folder, prepared.facts.outputName);
  // Without its folder the file's turn makes it, or finds the reason the output cannot be made.
  prepared.folderMissing = error == -ENOENT;
  if (error < 0) return;

  const Plan plan = MakePlan(prepared.facts, /*wholeFileRead=*/true);
  Workspace workspace(m_system);
  std::atomic<std::uint64_t> nextChunk{0};
  Failure failure;
  Progress progress(m_events, plan.records);
  const std::atomic<bool> never{false};
  if (workspace.Allocate(plan)) {
    RunLane(m_system, -1, m_head.data(), plan, nullptr, workspace.Out(0), prepared.output,
            nextChunk, failure, progress, never);
  }
  if (!progress.Complete() || failure.failed.load() || prepared.output.Close() < 0) {
    prepared.output.Discard();  // the turn writes it again, and meets the failure itself
    return;
  }
  // Within the batch only this record file's turn may write the name (the claims see to that),
  // so what stands there now is what its turn finds.
  prepared.access =
      platform::ProbeOutput(m_system, prepared.output.FinalPath(), &prepared.deniedError);
  prepared.written = true;
  prepared.records = plan.records;
  prepared.bytes = TextOffset(plan.records, plan.samples);
  prepared.content = {};
}

Outcome Converter::ConvertFile(PreparedFile& prepared) {
  // A record file deleted since it was read is found gone now, as its turn would find it.
  platform::FileId facts;
  const bool gone = m_system.IdentifyOpen(prepared.fd, facts) != 0 || facts.links == 0;
  Outcome result = Outcome::NotReached;
  if (gone) {
    result = ConvertFile(prepared.path);
  } else if (!prepared.written) {
    result = ConvertContent(prepared.path, prepared.content);
  } else {
    m_last = FileFacts();
    m_file = prepared.path;
    if (!m_abandon.load()) {
      // Written already: its turn ends here.
      result = *PrepareOutput(RelativeFolder(m_state.szSourcePath, prepared.path), prepared.facts,
                              nullptr, &prepared);
    }
  }
  // A text that did not get its name goes now.
  prepared.output.Discard();
  return result;
}

std::optional<Outcome> Converter::PrepareOutput(const std::string& relativeFolder,
                                                const RecordFileFacts& facts,
                                                std::unique_ptr<Writing> writing,
                                                PreparedFile* prepared) {
  const std::string folder = m_state.szDestinationPath + platform::kSeparator + relativeFolder;
  const bool freshFolder = folder != m_madeFolder;
  // A failure shows later, when the output cannot be opened, with the reason of the folder.
  const int folderError = freshFolder ? MakeOutputFolder(folder) : 0;
  m_events.OutputFolder(folder);

  const std::string& name = facts.outputName;
  const std::string outputPath = folder + platform::kSeparator + name;
  m_last.outputPath = outputPath;
  // Claimed before anything is asked or written: a text of this batch is never replaced by
  // another record file's, whichever converter reaches the name first.
  OutputClaims& claims = *m_state.outputClaims;
  std::string heldOutput;
  bool heldKept = false;
  const std::string firstRecordFile =
      claims.Claim(outputPath, m_file, m_system, &heldOutput, &heldKept);
  if (!firstRecordFile.empty()) {
    // Named as the earlier file wrote it, where the system takes names in another case for one.
    const std::size_t nameStart = platform::LastSeparator(heldOutput) + 1;
    const std::string shown = heldOutput.compare(nameStart, std::string::npos, name) == 0
                                  ? outputPath
                                  : folder + platform::kSeparator + heldOutput.substr(nameStart);
    return SameOutput(shown, firstRecordFile, heldKept);
  }
  auto claim = std::make_unique<ClaimHolder>(claims, outputPath, m_file);

  platform::OutputAccess access = platform::OutputAccess::Missing;
  int deniedError = -EACCES;
  if (const std::optional<Outcome> decided =
          MeetExisting(folder, name, *claim, prepared, access, deniedError)) {
    return *decided;
  }
  // Written ahead: the name is all that is left to give.
  if (prepared != nullptr) {
    if (access == platform::OutputAccess::Denied) {
      m_last.cause = Cause::OutputCannotOpen;
      return Tell(
          {.kind = ProblemKind::OutputCannotOpen, .outputPath = outputPath, .error = deniedError},
          Outcome::NotWritten);
    }
    return Commit(prepared->output, outputPath, prepared->records, prepared->bytes, *claim);
  }
  if (const std::optional<Outcome> failed =
          OpenTemporary(folder, name, access, deniedError, freshFolder, folderError, *writing)) {
    return *failed;
  }

  // The text is all that is left to write (WriteText), then to name or to tell why not (EndFile).
  writing->outputPath = outputPath;
  writing->claim = std::move(claim);
  m_writing = std::move(writing);
  return std::nullopt;
}

std::optional<Outcome> Converter::MeetExisting(const std::string& folder, const std::string& name,
                                               ClaimHolder& claim, const PreparedFile* prepared,
                                               platform::OutputAccess& access, int& deniedError) {
  const std::string outputPath = folder + platform::kSeparator + name;
  const OverwritePolicy policy{.keepExisting = m_options.keepExisting};
  if (policy.keepExisting) {
    platform::FileId existing;
    if (m_system.Identify(outputPath, existing) == 0 && !existing.isFolder) {
      if (std::optional<OutputClaims::Twin> twin = TwinOnDisk(outputPath)) {
        return SameOutput(twin->outputPath, twin->recordFile, twin->kept);
      }
      return KeepExisting(claim);
    }
    RemoveStaleTemporaries(folder, name);
  }

  // A text written ahead found out then what stands under its name.
  if (prepared != nullptr) {
    deniedError = prepared->deniedError;
    access = prepared->access;
  } else {
    access = platform::ProbeOutput(m_system, outputPath, &deniedError);
  }
  if (access != platform::OutputAccess::Missing) {
    // On a disk that ignores case, the text of another record file of this batch.
    if (std::optional<OutputClaims::Twin> twin = TwinOnDisk(outputPath)) {
      return SameOutput(twin->outputPath, twin->recordFile, twin->kept);
    }
    // Made by another program since the look above: kept, as it would have been then.
    if (policy.StepFor(m_state.nOverwriteAnswer, access) == OverwriteStep::Keep) {
      return KeepExisting(claim);
    }
  }
  // A host that is closing asks no more questions, and takes no text from a question it left.
  return AskAboutExisting(outputPath, access);
}

std::optional<Outcome> Converter::OpenTemporary(const std::string& folder, const std::string& name,
                                                platform::OutputAccess access, int deniedError,
                                                bool freshFolder, int folderError,
                                                Writing& writing) {
  platform::AtomicFile& output = writing.output;
  // An existing output that cannot be written is left as it is, not replaced.
  int error = deniedError;
  if (access != platform::OutputAccess::Denied) error = output.Create(folder, name);
  if (error == -ENOENT && !freshFolder) {
    // The folder made for an earlier file has gone since: make it again.
    folderError = MakeOutputFolder(folder);
    error = output.Create(folder, name);
  }
  // Without its folder the output cannot be opened because the folder could not be made.
  if (error == -ENOENT && folderError < 0) error = folderError;
  if (error >= 0) return std::nullopt;
  m_last.cause = Cause::OutputCannotOpen;
  return Tell({.kind = ProblemKind::OutputCannotOpen,
               .outputPath = folder + platform::kSeparator + name,
               .error = error},
              Outcome::NotWritten);
}

int Converter::MakeOutputFolder(const std::string& folder) {
  const int error = platform::MakeFolders(m_system, folder);
  m_madeFolder = error == 0 ? folder : std::string();
  return error;
}

Outcome Converter::Commit(platform::AtomicFile& output, const std::string& outputPath,
                          std::uint64_t records, std::uint64_t bytes, ClaimHolder& claim) {
  // The name is given only while it is free: whatever took it since the turn began (another
  // program, another run, a case twin on a disk that ignores case) is replaced only by agreement.
  int error = output.Commit(m_options.sync, /*replace=*/false);
  if (error == -EEXIST) {
    if (const std::optional<Outcome> decided = NameTaken(outputPath, claim)) {
      output.Discard();
      return *decided;
    }
    error = output.Commit(m_options.sync, /*replace=*/true);
  }
  if (error < 0) {
    return Tell({.kind = ProblemKind::WriteFailed, .outputPath = outputPath, .error = error},
                Outcome::WriteError);
  }
  m_last.records = records;
  m_last.bytes = bytes;
  claim.Keep();
  ++m_state.nFilesConverted;
  return Outcome::Converted;
}

std::optional<Outcome> Converter::NameTaken(const std::string& outputPath, ClaimHolder& claim) {
  if (std::optional<OutputClaims::Twin> twin = TwinOnDisk(outputPath)) {
    return SameOutput(twin->outputPath, twin->recordFile, twin->kept);
  }
  // Something stands under the name: kept, when existing outputs are.
  if (m_options.keepExisting) return KeepExisting(claim);
  int deniedError = -EACCES;
  const platform::OutputAccess access = platform::ProbeOutput(m_system, outputPath, &deniedError);
  if (access == platform::OutputAccess::Denied) {
    m_last.cause = Cause::OutputCannotOpen;
    return Tell(
        {.kind = ProblemKind::OutputCannotOpen, .outputPath = outputPath, .error = deniedError},
        Outcome::NotWritten);
  }
  // The question as at the turn's beginning: a file that cannot be read is replaced unasked.
  return AskAboutExisting(outputPath, access);
}

std::optional<Outcome> Converter::AskAboutExisting(const std::string& outputPath,
                                                   platform::OutputAccess access) {
  if (m_abandon.load()) return Outcome::NotReached;
  const OverwritePolicy policy{.keepExisting = m_options.keepExisting};
  if (policy.StepFor(m_state.nOverwriteAnswer, access) == OverwriteStep::Ask) {
    m_state.nOverwriteAnswer = OverwritePolicy::Reply(m_events.AskOverwrite(outputPath));
    if (OverwritePolicy::EndsBatch(m_state.nOverwriteAnswer)) {
      m_last.cause = Cause::OverwriteRefused;
      m_state.bStop = true;
      return Outcome::NotWritten;
    }
  }
  if (m_abandon.load()) return Outcome::NotReached;
  return std::nullopt;
}

std::optional<OutputClaims::Twin> Converter::TwinOnDisk(const std::string& outputPath) {
  std::optional<OutputClaims::Twin> twin = m_state.outputClaims->CaseTwin(outputPath, m_file);
  if (!twin) return twin;
  // One file for both names only where the folder holds no entry of this name's own.
  const std::size_t cut = platform::LastSeparator(outputPath);
  const std::string name = outputPath.substr(cut + 1);
  bool listed = false;
  const int error =
      m_system.ListFolder(outputPath.substr(0, cut), [&](const platform::FolderEntry& entry) {
        if (name == entry.name) listed = true;
      });
  if (error != 0 || listed) return std::nullopt;
  // Named as the disk has it, in the folder as this file's output names it.
  twin->outputPath = outputPath.substr(0, cut + 1) +
                     twin->outputPath.substr(platform::LastSeparator(twin->outputPath) + 1);
  return twin;
}

Outcome Converter::SameOutput(const std::string& outputPath, const std::string& firstRecordFile,
                              bool firstKept) {
  m_last.cause = Cause::SameOutput;
  return Tell({.kind = ProblemKind::SameOutput,
               .outputPath = outputPath,
               .firstRecordFile = firstRecordFile,
               .firstKept = firstKept},
              Outcome::NotWritten);
}

Outcome Converter::KeepExisting(ClaimHolder& claim) {
  // The text kept is this record file's for the rest of the batch, as a written one is.
  claim.Keep(/*kept=*/true);
  return Outcome::Kept;
}

void Converter::RemoveStaleTemporaries(const std::string& folder, const std::string& name) {
  if (folder != m_listedFolder) {
    // Listed once per folder: a run that was killed left its temporaries in it.
    m_listedFolder = folder;
    m_staleTemporaries.clear();
    m_system.ListFolder(folder, [&](const platform::FolderEntry& entry) {
      if (platform::MayBeTemporary(entry.name)) m_staleTemporaries.emplace_back(entry.name);
    });
  }
  // Only this output's own, and only those of a run that has ended: another run may be writing
  // the same output at this moment.
  for (const std::string& entry : m_staleTemporaries) {
    const std::optional<unsigned long> pid = platform::TemporaryOwner(entry, name);
    if (!pid || *pid == platform::ThisProcess() || platform::ProcessRuns(*pid)) continue;
    m_system.Remove(folder + platform::kSeparator + entry);
  }
}

std::optional<Outcome> Converter::BeginMseed(RecordFileFacts& facts) {
  const StartTime start = StampTime(facts.stamps);
  if (!start.valid) {
    return Tell(
        {.kind = ProblemKind::InvalidTime,
         .why = "its stamps " + StampText(facts.stamps) + " are no valid time (" + start.why + ")"},
        Outcome::InvalidTime);
  }
  std::string why;
  if (!MseedTraces(*m_options.mseed, facts, m_mseedTraces, why)) {
    m_last.cause = Cause::NotMseed;
    return Tell({.kind = ProblemKind::NotMseed, .why = why}, Outcome::NotWritten);
  }
  m_mseedStart = start.micros;
  facts.outputName = MseedName(facts);
  return std::nullopt;
}

void Converter::WriteMseedText(Writing& writing) {
  const Plan& plan = writing.plan;
  const MseedSource source{.system = m_system,
                           .fd = writing.fd,
                           .whole = writing.whole,
                           .fileSize = plan.fileSize,
                           .samples = plan.samples,
                           .records = plan.records};
  const MseedWritten written = WriteMseed(
      source, m_mseedTraces, *m_options.mseed, m_mseedStart, writing.output,
      [&](std::uint64_t records) { writing.progress.Add(records); }, m_abandon);
  if (written.error < 0) writing.failure.Set(written.error, written.inWrite);
  writing.mseedBytes = written.bytes;
}

Outcome Converter::PassOver(Cause cause, std::string why) {
  m_last.cause = cause;
  m_last.passedOver = std::move(why);
  return Outcome::NotARecordFile;
}

Outcome Converter::Tell(Problem problem, Outcome outcome) {
  problem.recordFile = m_file;
  m_events.ReportProblem(problem);
  return outcome;
}

}  // namespace tidewell
