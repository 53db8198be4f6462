// A mirrored output's way through its turn: written into a temporary, then named.

#include "engine/mirror_format.h"

#include <cerrno>

#include "platform/path.h"

namespace tidewell {

namespace {

// Writing ahead shows nothing and asks nothing.
class SilentEvents : public ConversionEvents {
 public:
  void OutputFolder(const std::string&) override {}
  bool AskOverwrite(const std::string&) override { return false; }
};

// A file's output written ahead into a temporary in its folder, if the folder is there, and
// given its name at once where nothing stands under it and no other file of the batch has to do
// with it.
class MirrorAhead final : public OutputAhead {
 public:
  explicit MirrorAhead(platform::System& system) : m_output(system) {}
  bool Written() const override { return written; }
  bool NamedAhead() const override { return m_output.NamedAhead(); }
  bool FolderMissing() const override { return folderMissing; }
  void Discard() override { m_output.Discard(); }
  void LetGo() override { m_output.ReleaseHeld(); }

  // Writes the output with the buffers of `format`.
  void Write(MirrorFormat& format, const RecordInHand& file, const std::atomic<bool>& abandon) {
    const std::string folder =
        format.Setup().destination + platform::kSeparator + file.relativeFolder;
    const int error = m_output.Create(folder, file.facts.outputName);
    // Without its folder the file's turn makes it, or finds the reason the output cannot be made.
    folderMissing = error == -ENOENT;
    if (error < 0) return;
    SilentEvents silent;
    if (format.Reserve(file)) encoded = format.Encode(file, m_output, silent, abandon);
    format.Release();
    if (!encoded.complete || encoded.error < 0) {
      m_output.Discard();  // the turn writes it again, and meets the failure itself
      return;
    }
    // Within the batch only this record file's turn may write the name (the claims see to that),
    // so what stands there now is what its turn finds.
    found.access = platform::ProbeOutput(format.System(), m_output.FinalPath(), &found.deniedError);
    const ConvertSetup& setup = format.Setup();
    // A file its turn may replace: its data goes to the disk now, and the room of the file it
    // replaces when this is let go, both on this thread rather than in the turn's rename.
    if (setup.nameAhead && (found.access == platform::OutputAccess::ReadWrite ||
                            found.access == platform::OutputAccess::WriteOnly)) {
      m_output.StartWriteback();
      m_output.HoldReplaced();
    }
    if (m_output.Close() < 0) {
      m_output.Discard();
      return;
    }
    written = true;
    if (!setup.nameAhead || found.access != platform::OutputAccess::Missing || setup.sync ||
        setup.keepExisting ||
        !setup.claims->ClaimFree(m_output.FinalPath(), file.path, file.turn.index,
                                 format.System())) {
      return;
    }
    // Nothing to ask and nobody else's: named now, and taken back when the turn never comes.
    const int named = m_output.CommitAhead();
    if (named == 0) return;
    setup.claims->Release(m_output.FinalPath(), file.path);
    if (named != -EEXIST) {
      written = false;  // the turn writes it again, and meets the failure itself
      return;
    }
    found.access = platform::ProbeOutput(format.System(), m_output.FinalPath(), &found.deniedError);
  }

  bool written = false;
  bool folderMissing = false;
  WrittenAhead found;  // what stood under the output's name then
  Encoded encoded;
  platform::AtomicFile& Output() { return m_output; }

 private:
  platform::AtomicFile m_output;
};

class MirrorOutput final : public FileOutput {
 public:
  MirrorOutput(MirrorFormat& format, const RecordInHand& file, MirrorAhead* ahead)
      : m_format(format),
        m_file(file),
        m_turn(format.System(), format.Setup(), format.Memory(), file.path, file.turn),
        m_output(format.System()),
        m_ahead(ahead) {}
  ~MirrorOutput() override {
    if (m_reserved) m_format.Release();
  }

  std::optional<FileResult> Begin(ConversionEvents& events,
                                  const std::atomic<bool>& abandon) override {
    if (std::optional<FileResult> nothing = m_format.NothingToWrite(m_file)) {
      events.OutputFolder(m_format.Setup().destination + platform::kSeparator +
                          m_file.relativeFolder);
      return nothing;
    }
    if (m_ahead != nullptr && m_ahead->Output().NamedAhead()) {
      // Named ahead of its turn, which keeps the name.
      events.OutputFolder(m_turn.MakeFolder(m_file.relativeFolder));
      m_ahead->Output().KeepNamed();
      m_turn.NamedAhead(m_file.facts.outputName, m_ahead->encoded.records, m_ahead->encoded.bytes);
      return Finish();
    }
    if (m_ahead == nullptr) {
      if (!m_format.Reserve(m_file)) {
        return Fail({.cause = Cause::OutOfMemory});
      }
      m_reserved = true;
    }
    events.OutputFolder(m_turn.MakeFolder(m_file.relativeFolder));
    OutputTurn::Step step =
        m_turn.Begin(m_file.facts.outputName, m_ahead != nullptr ? &m_ahead->found : nullptr);
    if (step == OutputTurn::Step::Ask && !AskHost(events, abandon, step)) return NotReached();
    if (step == OutputTurn::Step::Done) return Finish();
    if (m_ahead != nullptr) {
      // Written ahead: the name is all that is left to give.
      step =
          m_turn.CommitWritten(m_ahead->Output(), m_ahead->encoded.records, m_ahead->encoded.bytes);
      return Named(step, m_ahead->Output(), m_ahead->encoded, events, abandon);
    }
    if (m_turn.OpenTemporary(m_output) == OutputTurn::Step::Done) return Finish();
    return std::nullopt;
  }

  void Write(ConversionEvents& events, const std::atomic<bool>& abandon) override {
    m_encoded = m_format.Encode(m_file, m_output, events, abandon);
  }

  FileResult End(ConversionEvents& events, const std::atomic<bool>& abandon) override {
    if (m_reserved) {
      m_format.Release();
      m_reserved = false;
    }
    // Given up half way, or for a host that has closed: the temporary goes, and an older file of
    // that name stays as it was.
    if (abandon.load() || (m_encoded.error == 0 && !m_encoded.complete)) return NotReached();
    if (m_encoded.error < 0) {
      return m_encoded.inWrite ? Fail({.cause = Cause::WriteFailed,
                                       .outputPath = m_turn.OutputPath(),
                                       .error = m_encoded.error})
                               : Fail({.cause = Cause::ReadFailed, .error = m_encoded.error});
    }
    const OutputTurn::Step step = m_turn.Commit(m_output, m_encoded.records, m_encoded.bytes);
    return Named(step, m_output, m_encoded, events, abandon);
  }

 private:
  // Asks the host about the existing output; false when the host is closing, which asks no more
  // questions and takes no output from a question it left.
  bool AskHost(ConversionEvents& events, const std::atomic<bool>& abandon, OutputTurn::Step& step) {
    if (abandon.load()) return false;
    step = m_turn.Answer(events.AskOverwrite(m_turn.OutputPath()));
    return !abandon.load();
  }

  // The end of a commit that may have asked about a name taken meanwhile.
  FileResult Named(OutputTurn::Step step, platform::AtomicFile& output, const Encoded& encoded,
                   ConversionEvents& events, const std::atomic<bool>& abandon) {
    while (step == OutputTurn::Step::Ask) {
      if (!AskHost(events, abandon, step)) return NotReached();
      if (step == OutputTurn::Step::Write)
        step = m_turn.Commit(output, encoded.records, encoded.bytes);
    }
    return Finish();
  }

  FileResult Finish() {
    FileResult& result = m_turn.Result();
    result.tailBytes = m_file.facts.tailBytes;
    return std::move(result);
  }
  FileResult Fail(Problem problem) {
    problem.recordFile = m_file.path;
    FileResult result = Finish();
    FileResult ended = Ended(std::move(problem));
    result.outcome = ended.outcome;
    result.cause = ended.cause;
    result.problem = std::move(ended.problem);
    return result;
  }
  FileResult NotReached() {
    FileResult result = Finish();
    result.outcome = Outcome::NotReached;
    result.cause = Cause::None;
    return result;
  }

  MirrorFormat& m_format;
  const RecordInHand m_file;
  OutputTurn m_turn;
  platform::AtomicFile m_output;
  MirrorAhead* m_ahead;
  bool m_reserved = false;
  Encoded m_encoded;
};

}  // namespace

std::unique_ptr<FileOutput> MirrorFormat::Output(const RecordInHand& file) {
  return std::make_unique<MirrorOutput>(*this, file, nullptr);
}

std::unique_ptr<OutputAhead> MirrorFormat::WriteAhead(const RecordInHand& file,
                                                      const std::atomic<bool>& abandon) {
  if (NothingToWrite(file)) return nullptr;
  auto ahead = std::make_unique<MirrorAhead>(m_system);
  ahead->Write(*this, file, abandon);
  return ahead;
}

void MirrorFormat::WriteAheadAgain(const RecordInHand& file, OutputAhead& ahead,
                                   const std::atomic<bool>& abandon) {
  auto& mirror = static_cast<MirrorAhead&>(ahead);
  if (mirror.folderMissing) mirror.Write(*this, file, abandon);
}

std::unique_ptr<FileOutput> MirrorFormat::OutputWrittenAhead(const RecordInHand& file,
                                                             OutputAhead& ahead) {
  auto& mirror = static_cast<MirrorAhead&>(ahead);
  if (!mirror.written) return nullptr;
  return std::make_unique<MirrorOutput>(*this, file, &mirror);
}

}  // namespace tidewell
