// An output's turn, step by step: folder, claim, what stands there, question, temporary, name.

#include "engine/output_turn.h"

#include <cerrno>

#include "platform/path.h"
#include "platform/process.h"

namespace tidewell {

OutputTurn::OutputTurn(platform::System& system, const ConvertSetup& setup, FolderMemory& memory,
                       const std::string& recordFile, const FileTurn& turn)
    : m_system(system),
      m_setup(setup),
      m_memory(memory),
      m_recordFile(recordFile),
      m_turn(turn),
      m_answer(turn.answer) {
  m_result.source = recordFile;
}

OutputTurn::~OutputTurn() {
  if (m_claimed && !m_held) m_setup.claims->Release(m_outputPath, m_recordFile);
}

const std::string& OutputTurn::MakeFolder(const std::string& relativeFolder) {
  m_folder = m_setup.destination + platform::kSeparator + relativeFolder;
  m_freshFolder = m_folder != m_memory.madeFolder;
  // A failure shows later, when the output cannot be opened, with the reason of the folder.
  m_folderError = m_freshFolder ? MakeFolders(m_folder) : 0;
  return m_folder;
}

int OutputTurn::MakeFolders(const std::string& folder) {
  const int error = platform::MakeFolders(m_system, folder);
  m_memory.madeFolder = error == 0 ? folder : std::string();
  return error;
}

OutputTurn::Step OutputTurn::Begin(const std::string& name, const WrittenAhead* ahead) {
  m_name = name;
  m_outputPath = m_folder + platform::kSeparator + name;
  m_result.output = m_outputPath;
  // Claimed before anything is asked or written: a text of this batch is never replaced by
  // another record file's, and of two that give one name the first in the list writes it.
  const OutputClaims::Claimed claimed =
      m_setup.claims->Claim(m_outputPath, m_recordFile, m_turn.index, m_system);
  if (!claimed.granted) {
    // Named as the earlier file wrote it, where the system takes names in another case for one.
    const std::string& held = claimed.heldOutput;
    const std::size_t nameStart = platform::LastSeparator(held) + 1;
    const std::string shown = held.compare(nameStart, std::string::npos, name) == 0
                                  ? m_outputPath
                                  : m_folder + platform::kSeparator + held.substr(nameStart);
    return SameOutput(shown, claimed.firstRecordFile, claimed.firstKept);
  }
  m_claimed = true;

  // A later file's text stands under the name: the turn meets what stood there before it.
  const bool laterText = claimed.before.has_value();
  if (m_setup.keepExisting) {
    platform::FileId existing;
    if (!laterText && m_system.Identify(m_outputPath, existing) == 0 && !existing.isFolder) {
      if (std::optional<OutputClaims::Twin> twin = TwinOnDisk()) {
        return SameOutput(twin->outputPath, twin->recordFile, twin->kept);
      }
      return Keep();
    }
    RemoveStaleTemporaries();
  }
  if (laterText) {
    m_access = *claimed.before;
  } else if (ahead != nullptr) {
    m_access = ahead->access;
    m_deniedError = ahead->deniedError;
  } else {
    m_access = platform::ProbeOutput(m_system, m_outputPath, &m_deniedError);
  }
  if (m_access != platform::OutputAccess::Missing && !laterText) {
    // An earlier file of the list that took the claim over since has written or kept what
    // stands there now: it has the output.
    if (std::optional<OutputClaims::Claimed> owner = m_setup.claims->Owner(m_outputPath);
        owner && owner->firstRecordFile != m_recordFile) {
      return SameOutput(m_outputPath, owner->firstRecordFile, owner->firstKept);
    }
    // On a disk that ignores case, the text of another record file of this batch.
    if (std::optional<OutputClaims::Twin> twin = TwinOnDisk()) {
      return SameOutput(twin->outputPath, twin->recordFile, twin->kept);
    }
  }
  return StepFor(m_access);
}

OutputTurn::Step OutputTurn::StepFor(platform::OutputAccess access) {
  const OverwritePolicy policy{.keepExisting = m_setup.keepExisting};
  // What stood there at the turn's beginning is replaced by agreement: the rename need not find
  // the name free first.
  m_replaceAgreed = access != platform::OutputAccess::Missing &&
                    access != platform::OutputAccess::Denied && m_answer == OverwriteAnswer::Yes;
  switch (policy.StepFor(m_answer, access)) {
    case OverwriteStep::Keep:
      // Made by another program since the look at the turn's beginning: kept, as it would
      // have been then.
      return Keep();
    case OverwriteStep::Ask:
      return Step::Ask;
    case OverwriteStep::Write:
      break;
  }
  return Step::Write;
}

OutputTurn::Step OutputTurn::Answer(bool yes) {
  m_answer = OverwritePolicy::Reply(yes);
  m_result.asked = m_outputPath;
  m_result.answer = m_answer;
  m_replaceAgreed = yes;
  if (OverwritePolicy::EndsBatch(m_answer)) {
    m_result.outcome = Outcome::NotWritten;
    m_result.cause = Cause::OverwriteRefused;
    return Step::Done;
  }
  return Step::Write;
}

OutputTurn::Step OutputTurn::OpenTemporary(platform::AtomicFile& output) {
  // An existing output that cannot be written is left as it is, not replaced.
  int error = m_deniedError;
  if (m_access != platform::OutputAccess::Denied) error = output.Create(m_folder, m_name);
  if (error == -ENOENT && !m_freshFolder) {
    // The folder made for an earlier file has gone since: make it again.
    m_folderError = MakeFolders(m_folder);
    error = output.Create(m_folder, m_name);
  }
  // Without its folder the output cannot be opened because the folder could not be made.
  if (error == -ENOENT && m_folderError < 0) error = m_folderError;
  if (error >= 0) return Step::Write;
  return End({.cause = Cause::OutputCannotOpen, .outputPath = m_outputPath, .error = error});
}

OutputTurn::Step OutputTurn::Commit(platform::AtomicFile& output, std::uint64_t records,
                                    std::uint64_t bytes) {
  bool replace = m_committing || m_replaceAgreed;  // agreed for what stands there
  if (!m_committing) {
    OutputClaims::Claimed lost;
    const OutputClaims::Taken taken = m_setup.claims->Take(m_outputPath, m_recordFile, m_turn.index,
                                                           /*kept=*/false, m_access, &lost);
    if (taken == OutputClaims::Taken::Lost) {
      output.Discard();
      return SameOutput(m_outputPath, lost.firstRecordFile, lost.firstKept);
    }
    // The text of a later file of the list stands there: this one's replaces it.
    replace = taken == OutputClaims::Taken::Replaces;
  }
  // The name is given only while it is free: whatever took it since the turn began (another
  // program, another run, a case twin on a disk that ignores case) is replaced only by agreement.
  int error = output.Commit(m_setup.sync, replace);
  if (error == -EEXIST) {
    m_committing = true;
    const Step next = NameTaken();
    if (next != Step::Write) {
      if (next == Step::Done) output.Discard();
      return next;
    }
    error = output.Commit(m_setup.sync, /*replace=*/true);
  }
  if (error < 0) {
    output.Discard();
    return End({.cause = Cause::WriteFailed, .outputPath = m_outputPath, .error = error});
  }
  m_held = true;
  m_result.outcome = Outcome::Converted;
  m_result.cause = Cause::None;
  m_result.records = records;
  m_result.bytes = bytes;
  return Step::Done;
}

OutputTurn::Step OutputTurn::NamedAhead(const std::string& name, std::uint64_t records,
                                        std::uint64_t bytes) {
  m_name = name;
  m_outputPath = m_folder + platform::kSeparator + name;
  m_result.output = m_outputPath;
  m_claimed = m_held = true;
  m_result.outcome = Outcome::Converted;
  m_result.cause = Cause::None;
  m_result.records = records;
  m_result.bytes = bytes;
  return Step::Done;
}

OutputTurn::Step OutputTurn::CommitWritten(platform::AtomicFile& output, std::uint64_t records,
                                           std::uint64_t bytes) {
  if (m_access == platform::OutputAccess::Denied) {
    output.Discard();
    return End(
        {.cause = Cause::OutputCannotOpen, .outputPath = m_outputPath, .error = m_deniedError});
  }
  return Commit(output, records, bytes);
}

OutputTurn::Step OutputTurn::NameTaken() {
  // An earlier file of the list that took the claim over after this one's Take has renamed its
  // text into place: it has the output, and nothing is asked about it.
  if (std::optional<OutputClaims::Claimed> owner = m_setup.claims->Owner(m_outputPath);
      owner && owner->firstRecordFile != m_recordFile) {
    return SameOutput(m_outputPath, owner->firstRecordFile, owner->firstKept);
  }
  if (std::optional<OutputClaims::Twin> twin = TwinOnDisk()) {
    return SameOutput(twin->outputPath, twin->recordFile, twin->kept);
  }
  // Something stands under the name: kept, when existing outputs are.
  if (m_setup.keepExisting) return Keep();
  int deniedError = -EACCES;
  const platform::OutputAccess access = platform::ProbeOutput(m_system, m_outputPath, &deniedError);
  if (access == platform::OutputAccess::Denied) {
    return End(
        {.cause = Cause::OutputCannotOpen, .outputPath = m_outputPath, .error = deniedError});
  }
  // The question as at the turn's beginning: a file that cannot be read is replaced unasked.
  return StepFor(access);
}

std::optional<OutputClaims::Twin> OutputTurn::TwinOnDisk() {
  std::optional<OutputClaims::Twin> twin = m_setup.claims->CaseTwin(m_outputPath, m_recordFile);
  if (!twin) return twin;
  // One file for both names only where the folder holds no entry of this name's own.
  bool listed = false;
  const int error = m_system.ListFolder(m_folder, [&](const platform::FolderEntry& entry) {
    if (m_name == entry.name) listed = true;
  });
  if (error != 0 || listed) return std::nullopt;
  // Named as the disk has it, in the folder as this file's output names it.
  twin->outputPath = m_folder + platform::kSeparator +
                     twin->outputPath.substr(platform::LastSeparator(twin->outputPath) + 1);
  return twin;
}

OutputTurn::Step OutputTurn::SameOutput(const std::string& shownOutput,
                                        const std::string& firstRecordFile, bool firstKept) {
  return End({.cause = Cause::SameOutput,
              .outputPath = shownOutput,
              .firstRecordFile = firstRecordFile,
              .firstKept = firstKept});
}

OutputTurn::Step OutputTurn::Keep() {
  // The text kept is this record file's for the rest of the batch, as a written one is.
  OutputClaims::Claimed lost;
  if (m_setup.claims->Take(m_outputPath, m_recordFile, m_turn.index, /*kept=*/true, m_access,
                           &lost) == OutputClaims::Taken::Lost) {
    return SameOutput(m_outputPath, lost.firstRecordFile, lost.firstKept);
  }
  m_held = true;
  m_result.outcome = Outcome::Kept;
  m_result.cause = Cause::None;
  return Step::Done;
}

OutputTurn::Step OutputTurn::End(Problem problem) {
  problem.recordFile = m_recordFile;
  FileResult ended = Ended(std::move(problem));
  m_result.outcome = ended.outcome;
  m_result.cause = ended.cause;
  m_result.problem = std::move(ended.problem);
  return Step::Done;
}

void OutputTurn::RemoveStaleTemporaries() {
  if (m_folder != m_memory.listedFolder) {
    // Listed once per folder: a run that was killed left its temporaries in it.
    m_memory.listedFolder = m_folder;
    m_memory.staleTemporaries.clear();
    m_system.ListFolder(m_folder, [&](const platform::FolderEntry& entry) {
      if (platform::MayBeTemporary(entry.name)) m_memory.staleTemporaries.emplace_back(entry.name);
    });
  }
  // Only this output's own, and only those of a run that has ended: another run may be writing
  // the same output at this moment.
  for (const std::string& entry : m_memory.staleTemporaries) {
    const std::optional<unsigned long> pid = platform::TemporaryOwner(entry, m_name);
    if (!pid || *pid == platform::ThisProcess() || platform::ProcessRuns(*pid)) continue;
    m_system.Remove(m_folder + platform::kSeparator + entry);
  }
}

}  // namespace tidewell
