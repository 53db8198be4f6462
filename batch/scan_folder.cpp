#include "batch/scan_folder.h"

#include <algorithm>
#include <cerrno>

#include "platform/path.h"

namespace tidewell {

namespace {

struct Entry {
  std::string name;
  platform::EntryKind kind;
};

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

bool SameFolder(const platform::FileId& a, const platform::FileId& b) {
  return a.device == b.device && a.inode == b.inode;
}

// Where a walk goes, and what it has found and met so far.
struct Walker {
  std::vector<std::string>& list;
  bool bRecurse;
  bool everyFile;  // every file, whatever its name, not only record files
  platform::System& system;
  std::vector<UnsearchedFolder>* unsearched;  // null when nobody asks
  std::vector<platform::FileId> ancestors;

  void Unsearched(const std::string& path, int error) const {
    if (unsearched != nullptr) unsearched->push_back({path, error});
  }

  int Start(const std::string& strFolder) {
    if (system.Identify(strFolder, ancestors[0]) != 0) ancestors.clear();
    Walk(strFolder);
    return 0;
  }

  void Walk(const std::string& strFolder) {
    // The entries are read first and the folder closed, so that a deep tree holds no descriptors.
    std::vector<Entry> entries;
    const int listed = system.ListFolder(strFolder, [&](const platform::FolderEntry& entry) {
      if (entry.name[0] != '.') entries.push_back({entry.name, entry.kind});
    });
    if (listed < 0) Unsearched(strFolder, listed);

    for (const Entry& entry : entries) {
      std::string strFilePath = strFolder + platform::kSeparator + entry.name;
      platform::FileId id;
      bool isFolder = entry.kind == platform::EntryKind::Folder;
      if (isFolder || entry.kind == platform::EntryKind::Other) {
        // Links are followed; a link that leads nowhere is taken as a file.
        const int error = system.Identify(strFilePath, id);
        // A folder whose path is too long to look at cannot be entered either.
        if (error < 0 && bRecurse &&
            (isFolder || (error == -ENAMETOOLONG && !IsRecordFileName(entry.name)))) {
          Unsearched(strFilePath, error);
          continue;
        }
        isFolder = error == 0 && id.isFolder;
      }
      if (isFolder) {
        const bool onTheWayDown = std::any_of(ancestors.begin(), ancestors.end(),
                                              [&](const auto& a) { return SameFolder(a, id); });
        if (bRecurse && !onTheWayDown) {
          ancestors.push_back(id);
          Walk(strFilePath);
          ancestors.pop_back();
        }
      } else if (everyFile || IsRecordFileName(entry.name)) {
        list.push_back(std::move(strFilePath));
      }
    }
  }
};

}  // namespace

bool IsRecordFileName(std::string_view name) {
  const std::size_t point = name.find_last_of('.');
  const std::string_view strExtension =
      point == std::string_view::npos ? name : name.substr(point + 1);
  return strExtension.size() >= 3 && (strExtension[0] == 'r' || strExtension[0] == 'R') &&
         IsDigit(strExtension[1]) && IsDigit(strExtension[2]);
}

int ScanFolder(std::vector<std::string>& list, const std::string& strFolder, bool bRecurse,
               platform::System& system) {
  Walker walker{list, bRecurse, false, system, nullptr, std::vector<platform::FileId>(1)};
  return walker.Start(strFolder);
}

int ScanFolder(std::vector<std::string>& list, const std::string& strFolder, bool bRecurse,
               platform::System& system, std::vector<UnsearchedFolder>& unsearched) {
  Walker walker{list, bRecurse, false, system, &unsearched, std::vector<platform::FileId>(1)};
  return walker.Start(strFolder);
}

void ScanEveryFile(std::vector<std::string>& list, const std::string& folder,
                   platform::System& system) {
  Walker walker{list, true, true, system, nullptr, std::vector<platform::FileId>(1)};
  walker.Start(folder);
}

}  // namespace tidewell
