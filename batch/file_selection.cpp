// Shares by the hash of each file's relative path, and listed files checked against the source.

#include "batch/file_selection.h"

#include <algorithm>
#include <charconv>
#include <unordered_set>

#include "batch/scan_folder.h"
#include "platform/path.h"

namespace tidewell {

namespace {

bool ParseNumber(std::string_view text, std::uint64_t& value) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

// A path without "." and ".." steps, doubled separators or a trailing separator.
std::string Normal(const std::string& path) {
  return platform::LexicallyNormal(path);
}

// The path of normal below folder, both normal and absolute, or "" when it lies elsewhere; names
// compare as the system compares them (on Windows in either case).
std::string Below(const std::string& normal, const std::string& folder) {
  if (folder.empty()) return {};
  std::string foldedNormal = normal, foldedFolder = folder;
  platform::FoldNameCase(foldedNormal);
  platform::FoldNameCase(foldedFolder);
  // A root ("/", "C:\") ends with its separator already.
  const bool root = platform::IsSeparator(folder.back());
  const std::size_t size = foldedFolder.size();
  if (foldedNormal.size() <= size + (root ? 0 : 1) ||
      foldedNormal.compare(0, size, foldedFolder) != 0 ||
      (!root && !platform::IsSeparator(foldedNormal[size]))) {
    return {};
  }
  // Folded letters may take other byte counts: the part below is cut from the path as written,
  // after as many separators as the folder holds.
  std::size_t separators = static_cast<std::size_t>(std::count_if(
                               foldedFolder.begin(), foldedFolder.end(), platform::IsSeparator)) +
                           (root ? 0 : 1);
  std::size_t at = 0;
  for (; separators > 0; ++at) {
    if (platform::IsSeparator(normal[at])) --separators;
  }
  return normal.substr(at);
}

}  // namespace

std::string PathBelow(const std::string& path, const std::string& folder) {
  const std::string normal = Normal(platform::AbsolutePath(path));
  if (std::string below = Below(normal, Normal(platform::AbsolutePath(folder))); !below.empty()) {
    return below;
  }
  // Through a link the path may lead below the folder all the same.
  return Below(Normal(platform::ResolvedPath(path)), Normal(platform::ResolvedPath(folder)));
}

bool ParseShard(std::string_view text, Shard& shard) {
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return false;
  Shard parsed;
  if (!ParseNumber(text.substr(0, slash), parsed.index) ||
      !ParseNumber(text.substr(slash + 1), parsed.count) || parsed.index >= parsed.count) {
    return false;
  }
  shard = parsed;
  return true;
}

std::uint64_t Fnv1a64(std::string_view bytes) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return hash;
}

std::string_view RelativePath(const std::string& source, const std::string& file) {
  std::string_view relative(file);
  return relative.size() > source.size() ? relative.substr(source.size() + 1) : std::string_view();
}

bool InShard(std::string_view relative, const Shard& shard) {
  if constexpr (platform::kSeparator != '/') {
    // Hashed with '/' between folders, so that Windows and Linux share an archive out alike.
    std::string portable(relative);
    std::replace(portable.begin(), portable.end(), platform::kSeparator, '/');
    return Fnv1a64(portable) % shard.count == shard.index;
  }
  return Fnv1a64(relative) % shard.count == shard.index;
}

void KeepShard(std::vector<std::string>& files, const std::string& source, const Shard& shard) {
  if (shard.count <= 1) return;
  std::erase_if(
      files, [&](const std::string& file) { return !InShard(RelativePath(source, file), shard); });
}

void KeepShard(std::vector<RefusedPath>& refused, const Shard& shard) {
  if (shard.count <= 1) return;
  std::erase_if(refused, [&](const RefusedPath& path) { return !InShard(path.relative, shard); });
}

bool ListReader::Take(std::string_view piece) {
  // A line may hold one byte more: the CR of a CR LF line end.
  const std::size_t room = m_longest + (m_separator == '\n' ? 1 : 0);
  while (m_refusal.empty() && !piece.empty()) {
    const std::size_t cut = std::min(piece.find(m_separator), piece.size());
    if (m_entry.size() + cut > room) {
      m_refusal = TooLong();
      break;
    }
    m_entry.append(piece.substr(0, cut));
    if (cut == piece.size()) break;
    EndEntry();
    piece.remove_prefix(cut + 1);
  }
  return m_refusal.empty();
}

std::string ListReader::TooLong() const {
  return (m_separator == '\n' ? "line " : "entry ") + std::to_string(m_number) +
         " is longer than a path can be (" + std::to_string(m_longest) + " bytes)";
}

bool ListReader::EndEntry() {
  // A list made on Windows ends its lines with CR LF.
  if (m_separator == '\n' && !m_entry.empty() && m_entry.back() == '\r') m_entry.pop_back();
  if (m_entry.size() > m_longest) {
    m_refusal = TooLong();
  } else if (m_entry.empty() && m_separator != '\n') {
    m_refusal = "entry " + std::to_string(m_number) + " is empty";
  } else if (!m_entry.empty()) {
    m_entries.push_back(std::move(m_entry));
  }
  m_entry.clear();
  ++m_number;
  return m_refusal.empty();
}

bool ListReader::Finish() {
  if (!m_refusal.empty()) return false;
  return m_entry.empty() || EndEntry();
}

ListedFiles ResolveListedFiles(const std::vector<std::string>& given, const std::string& source,
                               platform::System& system) {
  ListedFiles listed;
  const std::string absoluteSource = Normal(platform::AbsolutePath(source));
  std::unordered_set<std::string> seen;
  for (const std::string& path : given) {
    // No file name holds a NUL: such a line is most likely a NUL-separated list read by lines.
    if (path.find('\0') != std::string::npos) {
      listed.refused.push_back({path, "holds a NUL byte (a NUL-separated list needs -0)", path});
      continue;
    }
    // A relative path is put after the source folder's absolute path first, so that "." and ".."
    // are resolved on the same text whichever form names the file. A source that is a root ("/",
    // "C:\") ends with its separator already.
    const bool rootSource = platform::IsSeparator(absoluteSource.back());
    const std::string normal =
        Normal(platform::IsAbsolute(path)
                   ? path
                   : absoluteSource + (rootSource ? "" : platform::kSeparatorText) + path);
    const std::string relative = Below(normal, absoluteSource);
    if (relative.empty()) {
      listed.refused.push_back({path, "not below the source folder " + source, path});
      continue;
    }
    std::string file = source + platform::kSeparator + relative;
    platform::FileId id;
    const int error = system.Identify(file, id);
    // A folder is said to be one, whatever its name.
    if (error == 0 && id.isFolder) {
      listed.refused.push_back({path, "is a folder", relative});
      continue;
    }
    const std::size_t slash = platform::LastSeparator(relative);
    if (!IsRecordFileName(slash == std::string::npos ? relative : relative.substr(slash + 1))) {
      listed.refused.push_back({path, "not named like a record file (*.r00 to *.r99)", relative});
      continue;
    }
    if (error != 0) {
      listed.refused.push_back({path, platform::ErrorText(error), relative});
      continue;
    }
    // "A\X.R01" and "a\x.r01" are one file on Windows, named as the scan names it.
    platform::SpellAsOnDisk(file, source.size() + 1);
    std::string key = file.substr(source.size() + 1);
    platform::FoldNameCase(key);
    if (seen.insert(std::move(key)).second) listed.files.push_back(std::move(file));
  }
  return listed;
}

std::vector<std::string> SelectFiles(const std::string& source, const FileSelection& selection,
                                     platform::System& system) {
  std::vector<std::string> files;
  if (selection.list) {
    files = selection.list(source);
  } else if (selection.unsearched != nullptr) {
    ScanFolder(files, source, true, system, *selection.unsearched);
  } else {
    ScanFolder(files, source, true, system);
  }
  if (selection.keep) selection.keep(files, source);
  return files;
}

std::string PathsRejection(const std::string& source, const std::string& destination) {
  if (source.empty()) return "The source path is empty.";
  if (destination.empty()) return "The destination path is empty.";
  if (!platform::HasSeparator(source)) return "The source path is invalid.";
  if (!platform::HasSeparator(destination)) return "The destination path is invalid.";
  return {};
}

FoundFiles FindRecordFiles(const std::string& source, const std::string& destination,
                           const FileSelection& selection, platform::System& system) {
  FoundFiles found;
  found.rejection = PathsRejection(source, destination);
  if (!found.rejection.empty()) return found;

  platform::FileId folder;
  const int error = system.Identify(source, folder);
  if (error != 0 || !folder.isFolder) {
    found.result = FindResult::NotAFolder;
    found.folderError = error;
    return found;
  }
  found.files = SelectFiles(source, selection, system);
  found.result = found.files.empty() ? FindResult::NothingFound : FindResult::Found;
  return found;
}

}  // namespace tidewell
