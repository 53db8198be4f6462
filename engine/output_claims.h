#pragma once

// Which record file of a batch writes each output, so that no text of the batch is replaced by
// another file's.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/output_file.h"
#include "platform/system.h"

namespace tidewell {

// The text files a batch writes, each with the record file it comes from. A record file claims
// its output before writing it, so that no text written in this batch is replaced by another
// record file of the same batch, also when several files are converted at once.
//
// An output is named by the folder it really is: two paths whose folders are one folder (through a
// link, say) name one output, once that folder exists.
//
// A batch may claim millions of outputs, so a claim is kept small: the folders of both paths are
// stored once for all the claims in them, and the names side by side in blocks, without a heap
// block of their own.
class OutputClaims {
 public:
  OutputClaims();
  ~OutputClaims();
  OutputClaims(const OutputClaims&) = delete;
  OutputClaims& operator=(const OutputClaims&) = delete;

  // Forgets every claim: a new batch begins.
  void Clear();

  // How a claim went.
  struct Claimed {
    bool granted = true;
    // Not granted: the earlier record file of the batch's list that wrote or kept the output, the
    // output as it named it, and whether it was kept.
    std::string firstRecordFile;
    std::string heldOutput;
    bool firstKept = false;
    // Granted over a later record file of the list whose text stands under the name: what stood
    // there before that text came, for the turn to meet instead of the text.
    std::optional<platform::OutputAccess> before;
  };

  // Claims outputPath for recordFile, the index-th file of the batch's list. The file first in the
  // list that writes or keeps an output has it, whichever file gets to it first: the claim waits
  // while an earlier file of the list has the output in hand, and is refused once an earlier file
  // has written or kept it; a claim over a later file's makes that file's give way. The output's
  // folder is identified through system the first time the batch sees it.
  Claimed Claim(const std::string& outputPath, const std::string& recordFile, std::uint64_t index,
                platform::System& system = platform::RealSystem());

  // Claims and takes outputPath for recordFile, the index-th file of the list, at once, when no
  // file of the batch has claimed it nor a name that differs from it in case alone: its text is
  // to get the name ahead of its turn, where nothing stands. False, changing nothing, when another
  // file has to do with the name: the file's turn claims it as usual. Never waits.
  bool ClaimFree(const std::string& outputPath, const std::string& recordFile, std::uint64_t index,
                 platform::System& system = platform::RealSystem());

  // How taking the output's name went.
  enum class Taken {
    Free,      // the name is this file's: give it without replacing but by agreement
    Replaces,  // the name holds the text of a later file of the list: replace it
    Lost,      // an earlier file of the list wrote or kept the output meanwhile
  };
  // The output of recordFile's claim is written and about to get its name, or (kept) was there and
  // stays as this file's. Waits while an earlier file of the list has the output in hand. When
  // Lost, *lost names that earlier file as Claim would.
  Taken Take(const std::string& outputPath, const std::string& recordFile, std::uint64_t index,
             bool kept, platform::OutputAccess before, Claimed* lost = nullptr);

  // The earlier file of the list whose output replaced or kept the one that the index-th file had
  // written or kept: that file's result is then that it was not converted. Null for a file that
  // kept its output.
  std::optional<Claimed> GivenWay(std::uint64_t index);
  // The record file whose output stands under outputPath, written or kept, as Claim would name it
  // to a later file; null when none has it.
  std::optional<Claimed> Owner(const std::string& outputPath);

  // An output of another record file of the batch whose name differs from outputPath's in the
  // case of its letters alone, in the same folder: on a disk that ignores case the two are one
  // file. Null when there is none.
  struct Twin {
    std::string recordFile;
    std::string outputPath;
    bool kept = false;  // the text there was kept for it, not written
  };
  std::optional<Twin> CaseTwin(const std::string& outputPath, const std::string& recordFile);

  // Gives a claim up when its output was not written after all, so that a later record file of
  // the batch may write it; a claim held by another record file stays.
  void Release(const std::string& outputPath, const std::string& recordFile);

 private:
  // A path as a stored folder (with its last separator) and a stored name.
  struct Path {
    std::uint32_t folder;
    std::uint32_t name;
  };
  // A record file's hold on an output: the file first in the list of those that claimed it.
  struct Holder {
    Path recordFile;
    std::uint64_t index = 0;
    bool taken = false;  // its text is under the name, or was there and is kept for it
    bool kept = false;   // taken, and kept rather than written
    platform::OutputAccess before = platform::OutputAccess::Missing;  // what stood there then
  };
  struct Entry {
    Path output;
    std::uint32_t givenName;  // the output's name as given, where the key folds its case
    Holder holder;
  };
  static constexpr std::uint32_t kFree = 0xFFFFFFFF;

  // The stored folder of path, or kFree.
  std::uint32_t FolderId(std::string_view path) const;
  // The folder an output path's folder text stands for: the first one stored for the same file
  // system folder, or a new one.
  std::uint32_t OutputFolder(std::string_view folder, platform::System& system);
  bool Same(Path stored, std::string_view path) const;
  Path Store(std::string_view path);
  std::string Text(Path path) const;
  // The output of an entry, its name as given.
  std::string GivenOutput(const Entry& entry) const;
  std::string_view Name(std::uint32_t at) const;
  std::uint32_t StoreName(std::string_view name);
  // Names that differ in the case of ASCII letters alone hash alike, so that a case twin is found
  // on the way to a claim's slot.
  static std::uint64_t Hash(std::uint32_t folder, std::string_view name);
  // The slot of the output path's claim, or the free slot where it would go.
  std::size_t Slot(std::uint32_t folder, std::string_view name) const;
  void Grow();

  // Whether another name of folder, differing from name in case alone, is claimed; with m_mutex
  // held.
  bool AnyCaseTwin(std::uint32_t folder, std::string_view name) const;
  // The holder's entry of the output at slot, or null; with m_mutex held.
  Entry* Held(std::uint32_t folder, std::string_view name);
  // Claim's and Take's wait for an earlier file that has the output in hand.
  void WaitForEarlier(std::unique_lock<std::mutex>& lock);

  std::mutex m_mutex;
  std::condition_variable m_resolved;  // a holder took its output or gave it up
  // Later files that gave way to an earlier one's claim, by entry, the last to give way (the
  // first of them in the list) last: it holds again when the earlier gives its claim up. Rare:
  // two files of one output at once.
  std::unordered_map<std::uint32_t, std::vector<Holder>> m_waiting;
  std::unordered_map<std::uint64_t, Claimed> m_givenWay;  // by the index of the file that gave way
  std::atomic<bool> m_anyGivenWay{false};  // read without the lock: most batches have none
  // Looked up by a part of a path, without a copy of it.
  struct FolderHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view folder) const {
      return std::hash<std::string_view>()(folder);
    }
  };
  std::unordered_map<std::string, std::uint32_t, FolderHash, std::equal_to<>> m_folderIds;
  std::vector<const std::string*> m_folders;  // by id: the keys of m_folderIds
  // Output folders by the text they were given in, and by the device and inode they are.
  std::unordered_map<std::string, std::uint32_t, FolderHash, std::equal_to<>> m_outputFolders;
  struct IdentityHash {
    std::size_t operator()(const std::pair<std::uint64_t, std::uint64_t>& id) const {
      return std::hash<std::uint64_t>()(id.first * 0x9E3779B97F4A7C15ULL ^ id.second);
    }
  };
  std::unordered_map<std::pair<std::uint64_t, std::uint64_t>, std::uint32_t, IdentityHash>
      m_folderIdentities;
  std::vector<std::unique_ptr<char[]>> m_blocks;  // names, each after its length byte
  std::uint32_t m_blockUsed = 0;
  std::vector<Entry> m_entries;
  std::vector<std::uint32_t> m_slots;  // open addressing: entry indexes by output path, or kFree
  std::size_t m_claimed = 0;           // slots in use
};

}  // namespace tidewell
