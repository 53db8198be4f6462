// Each record file's header read for the listing.

#include "batch/record_inventory.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <unordered_map>

#include "batch/scan_folder.h"
#include "engine/record_file.h"
#include "engine/record_reader.h"
#include "engine/stamp_time.h"
#include "platform/path.h"
#include "platform/work_pool.h"

namespace tidewell {

namespace {

// From this many files on, two lanes share the listing.
constexpr std::size_t kTwoLaneFiles = 64;

// Marks each file whose output name an earlier one of entries (from `first` on) has.
void MarkSameOutputs(std::vector<InventoryEntry>& entries, std::size_t first) {
  std::unordered_map<std::string, std::size_t> owners;
  for (std::size_t i = first; i < entries.size(); ++i) {
    InventoryEntry& entry = entries[i];
    if (entry.status != InventoryStatus::Ok) continue;
    std::string key = entry.output;
    platform::FoldNameCase(key);
    const auto [owner, fresh] = owners.emplace(std::move(key), i);
    if (fresh) continue;
    entry.status = InventoryStatus::SameOutput;
    entry.sameOutputAs = entries[owner->second].path;
    entry.message = "gives the output name of " + entry.sameOutputAs +
                    ", which comes first in the batch: not converted";
  }
}

}  // namespace

const char* StatusName(InventoryStatus status) {
  switch (status) {
    case InventoryStatus::Ok:
      return "ok";
    case InventoryStatus::NoSignature:
      return "no-signature";
    case InventoryStatus::Short:
      return "short";
    case InventoryStatus::SameOutput:
      return "same-output";
    case InventoryStatus::Unreadable:
      break;
  }
  return "unreadable";
}

InventoryEntry DescribeRecordFile(const std::string& fullPath, const std::string& relativePath,
                                  platform::System& system) {
  InventoryEntry entry;
  entry.path = relativePath;
  RecordFileFacts facts;
  const int error = ReadRecordFile(fullPath, facts, system);
  if (error < 0) {
    entry.status = InventoryStatus::Unreadable;
    entry.message = CannotReadText(error);
    return entry;
  }
  if (!facts.IsRecordFile()) {
    entry.status = facts.signature ? InventoryStatus::Short : InventoryStatus::NoSignature;
    entry.message = facts.WhyNotRecordFile();
    return entry;
  }

  entry.status = InventoryStatus::Ok;
  entry.station = facts.station;
  entry.stamps = facts.stamps;
  const StartTime start = StampTime(facts.stamps);
  if (start.valid) entry.start = IsoTime(start.micros);
  entry.samples = facts.samples;
  entry.records = facts.records;
  const std::size_t cut = platform::LastSeparator(relativePath);
  entry.output = cut == std::string::npos ? facts.outputName
                                          : relativePath.substr(0, cut + 1) + facts.outputName;
  return entry;
}

bool ListRecordFiles(const std::string& sourcePath, std::vector<InventoryEntry>& entries,
                     platform::System& system, const FileSelection& selection) {
  platform::FileId source;
  if (system.Identify(sourcePath, source) != 0 || !source.isFolder) return false;
  const std::vector<std::string> files = SelectFiles(sourcePath, selection, system);
  const std::size_t first = entries.size();
  entries.resize(first + files.size());
  // Describes files [begin, end) into their places; each lane has places of its own.
  const auto describe = [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      // The scan gives source, a separator and the path below it.
      entries[first + i] =
          DescribeRecordFile(files[i], files[i].substr(sourcePath.size() + 1), system);
      entries[first + i].place = i + 1;
    }
  };
  // Two lanes: one file's open, read and close wait on the system more than they compute.
  const std::size_t half = files.size() >= kTwoLaneFiles ? files.size() / 2 : files.size();
  platform::RunLanes(half < files.size() ? 2 : 1, [&](unsigned lane) {
    if (lane == 0)
      describe(0, half);
    else
      describe(half, files.size());
  });
  MarkSameOutputs(entries, first);
  return true;
}

}  // namespace tidewell
