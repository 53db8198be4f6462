#pragma once

// Which files a run converts: the shares of a batch split between runs, and the files listed by
// hand.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "batch/scan_folder.h"
#include "platform/system.h"

namespace tidewell {

// One run's share of a batch that N runs split between them: share K of N.
struct Shard {
  std::uint64_t index = 0;
  std::uint64_t count = 1;
};

// The path of `path` below `folder` (both made absolute, "." and ".." resolved), also where links
// lead it there; empty when it is not below it.
std::string PathBelow(const std::string& path, const std::string& folder);

// Reads "K/N" with 0 <= K < N; false when the text is not such a share.
bool ParseShard(std::string_view text, Shard& shard);

// The 64-bit FNV-1a hash of bytes.
std::uint64_t Fnv1a64(std::string_view bytes);

// The path of a file found below the source folder, relative to that folder.
std::string_view RelativePath(const std::string& source, const std::string& file);

// Whether a file, by its path relative to the source folder, falls to the given share: its hash
// modulo the count of shares. The listing order and the other files play no part.
bool InShard(std::string_view relative, const Shard& shard);

// Keeps in files those of the given share.
void KeepShard(std::vector<std::string>& files, const std::string& source, const Shard& shard);

// Reads a list of paths, one a line or each ended by a NUL, in the pieces it comes in, so that an
// endless list costs no more than its first entries. Empty lines are left out and a CR before a
// line's end belongs to the line end; the whole list is refused for an entry that no path can be:
// longer than the longest path, or (NUL-separated) empty.
class ListReader {
 public:
  explicit ListReader(char separator, std::size_t longest = platform::kPathLimit - 1)
      : m_separator(separator), m_longest(longest) {}

  // Takes the next piece of the list; false once the list is refused, when no more need be read.
  bool Take(std::string_view piece);
  // Ends the list, whose last entry may lack its separator; false when the list is refused.
  bool Finish();

  // Why the list is refused, such as "line 3 is longer than a path can be (4095 bytes)"; empty
  // while it is not.
  const std::string& Refusal() const { return m_refusal; }
  // The entries taken so far, in the list's order.
  std::vector<std::string>& Entries() { return m_entries; }

 private:
  bool EndEntry();
  std::string TooLong() const;

  char m_separator;
  std::size_t m_longest;
  std::vector<std::string> m_entries;
  std::string m_entry;       // the entry read so far
  std::size_t m_number = 1;  // of the entry read so far, counting empty lines too
  std::string m_refusal;
};

// A listed path that is not converted, and why.
struct RefusedPath {
  std::string given;
  std::string reason;
  // What its share is chosen by: the path below the source folder, or the path as given when it
  // is not below it.
  std::string relative;
};

struct ListedFiles {
  std::vector<std::string> files;  // as the scan forms them: source "/" relative path
  std::vector<RefusedPath> refused;
};

// Keeps in refused those of the given share, so that only one of the runs says each.
void KeepShard(std::vector<RefusedPath>& refused, const Shard& shard);

// Checks listed paths, absolute or relative to the source folder: each must lie below the source
// folder, name a record file and exist as a file. A relative path is put after the source
// folder's absolute path, then "." and ".." are resolved on the text for both forms alike. A path
// holding a NUL byte is refused. A path listed twice is taken once.
ListedFiles ResolveListedFiles(const std::vector<std::string>& given, const std::string& source,
                               platform::System& system = platform::RealSystem());

// Where a batch takes its files from instead of the scan, and which of them it keeps.
struct FileSelection {
  // Replaces the scan of the source folder when set; gets the source folder's path.
  std::function<std::vector<std::string>(const std::string& source)> list;
  // Takes out of the list the files that this run leaves to others.
  std::function<void(std::vector<std::string>& files, const std::string& source)> keep;
  // Given, the scan notes here each folder it could not search; the dialog's scan keeps silent.
  std::vector<UnsearchedFolder>* unsearched = nullptr;
};

// The files below the source folder that the selection gives, or that the scan finds, of this run's
// share; the source is not checked.
std::vector<std::string> SelectFiles(const std::string& source, const FileSelection& selection,
                                     platform::System& system = platform::RealSystem());

// What looking for a batch's files found.
enum class FindResult {
  Rejected,      // a path is empty or invalid: `rejection` says which
  NotAFolder,    // the source is not a folder
  NothingFound,  // the source folder holds no record file (of this run's share)
  Found,
};

struct FoundFiles {
  FindResult result = FindResult::Rejected;
  std::string rejection;           // "The source path is empty." and the like
  std::vector<std::string> files;  // in the order they are to be converted
  // NotAFolder: the negative errno value of looking at the source, or 0 when it is something
  // other than a folder.
  int folderError = 0;
};

// Why a batch cannot go from source to destination as given: "The source path is empty." and
// the like, for a path empty or without a separator; empty when both may be used.
std::string PathsRejection(const std::string& source, const std::string& destination);

// The files of a batch from the source folder to the destination folder, as Start finds them in
// the dialog and `convert` on the command line: both paths must be given and hold a separator, the
// source must be a folder; its record files are scanned (or listed by the selection) and this
// run's share kept.
FoundFiles FindRecordFiles(const std::string& source, const std::string& destination,
                           const FileSelection& selection,
                           platform::System& system = platform::RealSystem());

}  // namespace tidewell
