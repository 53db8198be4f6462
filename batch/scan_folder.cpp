#include "batch/scan_folder.h"

#include <algorithm>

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

void Walk(std::vector<std::string>& list, const std::string& strFolder, bool bRecurse,
          bool everyFile, platform::System& system, std::vector<platform::FileId>& ancestors) {
  // The entries are read first and the folder closed, so that a deep tree holds no descriptors.
  std::vector<Entry> entries;
  // A folder that cannot be read adds nothing and is not reported.
  system.ListFolder(strFolder, [&](const platform::FolderEntry& entry) {
    if (entry.name[0] != '.') entries.push_back({entry.name, entry.kind});
  });

  for (const Entry& entry : entries) {
    std::string strFilePath = strFolder + platform::kSeparator + entry.name;
    platform::FileId id;
    bool isFolder = entry.kind == platform::EntryKind::Folder;
    if (isFolder || entry.kind == platform::EntryKind::Other) {
      // Links are followed; a link that leads nowhere is taken as a file.
      isFolder = system.Identify(strFilePath, id) == 0 && id.isFolder;
    }
    if (isFolder) {
      const bool onTheWayDown = std::any_of(ancestors.begin(), ancestors.end(),
                                            [&](const auto& a) { return SameFolder(a, id); });
      if (bRecurse && !onTheWayDown) {
        ancestors.push_back(id);
        Walk(list, strFilePath, bRecurse, everyFile, system, ancestors);
        ancestors.pop_back();
      }
    } else if (everyFile || IsRecordFileName(entry.name)) {
      list.push_back(std::move(strFilePath));
    }
  }
}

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
  std::vector<platform::FileId> ancestors(1);
  if (system.Identify(strFolder, ancestors[0]) != 0) ancestors.clear();
  Walk(list, strFolder, bRecurse, false, system, ancestors);
  return 0;
}

void ScanEveryFile(std::vector<std::string>& list, const std::string& folder,
                   platform::System& system) {
  std::vector<platform::FileId> ancestors(1);
  if (system.Identify(folder, ancestors[0]) != 0) ancestors.clear();
  Walk(list, folder, true, true, system, ancestors);
}

}  // namespace tidewell
