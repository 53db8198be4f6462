#pragma once

// An output's turn at its place in the mirrored tree: its folder, the claim on its name, what
// stands there already, the question, the temporary it is written into, and the rename that gives
// it its name.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/convert_setup.h"
#include "engine/outcome.h"
#include "platform/output_file.h"
#include "platform/system.h"

namespace tidewell {

// What a converter's turns remember from file to file: the output folder made last, so that it
// is made once, and the temporaries that a killed run left in the folder listed last.
struct FolderMemory {
  std::string madeFolder;
  std::string listedFolder;
  std::vector<std::string> staleTemporaries;
};

// What was found out when an output was written ahead of its turn.
struct WrittenAhead {
  platform::OutputAccess access = platform::OutputAccess::Missing;
  int deniedError = 0;
};

// The turn of one record file's output. It asks nothing and tells nothing itself: each step says
// what comes next (write the output, ask the host, or the file is done with its result), and the
// caller asks the host where it is to. Gives up its claim unless the output got its name or was
// kept.
class OutputTurn {
 public:
  enum class Step {
    Write,  // the output is to be written (OpenTemporary), or named (Commit)
    Ask,    // the host is to be asked about the existing output (OutputPath), its reply to Answer
    Done,   // the file ends with Result()
  };

  OutputTurn(platform::System& system, const ConvertSetup& setup, FolderMemory& memory,
             const std::string& recordFile, const FileTurn& turn);
  OutputTurn(const OutputTurn&) = delete;
  OutputTurn& operator=(const OutputTurn&) = delete;
  ~OutputTurn();

  // The output folder of the record file, made with every missing level above it unless it was
  // made for the file before.
  const std::string& MakeFolder(const std::string& relativeFolder);
  // Claims the output's name in the folder and meets what stands under it. For an output written
  // ahead, `ahead` tells what stood there then.
  Step Begin(const std::string& name, const WrittenAhead* ahead = nullptr);
  // The host's reply to the question.
  Step Answer(bool yes);
  // Opens the temporary that the output is written into: Write, or Done when it cannot be opened.
  Step OpenTemporary(platform::AtomicFile& output);
  // Gives the complete output its name and counts it as converted: Done, or Ask when the name was
  // taken while the output was written (then Answer, and Commit again on Write).
  Step Commit(platform::AtomicFile& output, std::uint64_t records, std::uint64_t bytes);
  // Commit for an output written ahead: refused where what stands under the name cannot be
  // written.
  Step CommitWritten(platform::AtomicFile& output, std::uint64_t records, std::uint64_t bytes);

  // The output got its name ahead of this turn, written whole, where nothing stood and no other
  // file of the batch had to do with it (OutputClaims::ClaimFree): Done, converted.
  Step NamedAhead(const std::string& name, std::uint64_t records, std::uint64_t bytes);

  const std::string& OutputPath() const { return m_outputPath; }
  // The answer that stands after this turn's question, if any.
  OverwriteAnswer Answer() const { return m_answer; }
  FileResult& Result() { return m_result; }

 private:
  Step End(Problem problem);
  Step SameOutput(const std::string& shownOutput, const std::string& firstRecordFile,
                  bool firstKept);
  Step Keep();
  // The step for what stands under the name (access), the policy and the answer: Write, Ask or
  // Done (kept).
  Step StepFor(platform::OutputAccess access);
  // The output of another record file of the batch that the disk takes for this one, its name
  // differing in case alone; null where the disk tells the two apart.
  std::optional<OutputClaims::Twin> TwinOnDisk();
  Step NameTaken();
  void RemoveStaleTemporaries();
  int MakeFolders(const std::string& folder);
  void Claim();

  platform::System& m_system;
  const ConvertSetup& m_setup;
  FolderMemory& m_memory;
  const std::string& m_recordFile;
  const FileTurn m_turn;
  OverwriteAnswer m_answer;
  std::string m_folder;
  std::string m_name;
  std::string m_outputPath;
  bool m_freshFolder = false;
  int m_folderError = 0;
  bool m_claimed = false;  // a claim to give up unless the output is named or kept
  bool m_held = false;     // it is named or kept: the claim stays
  platform::OutputAccess m_access = platform::OutputAccess::Missing;  // at the turn's beginning
  int m_deniedError = -EACCES;
  bool m_committing = false;     // the question came from Commit
  bool m_replaceAgreed = false;  // what stands under the name is to be replaced
  FileResult m_result;
};

}  // namespace tidewell
