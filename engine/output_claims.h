#pragma once

// Which record file of a batch writes each output, so that no text of the batch is replaced by
// another file's.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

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

  // Claims outputPath for recordFile. Returns the empty text when the claim is granted (also
  // when recordFile claimed it before), or the record file that holds the claim already; then
  // *heldOutput (if given) receives the output as that record file named it. The output's folder
  // is identified through system the first time the batch sees it.
  std::string Claim(const std::string& outputPath, const std::string& recordFile,
                    platform::System& system = platform::RealSystem(),
                    std::string* heldOutput = nullptr, bool* heldKept = nullptr);

  // Notes that recordFile's claim on outputPath holds a text that was there and was kept, not
  // written.
  void MarkKept(const std::string& outputPath, const std::string& recordFile);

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
  struct Entry {
    Path output;
    Path recordFile;
    std::uint32_t givenName;  // the output's name as given, where the key folds its case
    bool kept = false;        // the text was there and kept for the record file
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

  std::mutex m_mutex;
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
