#include "batch/record_inventory.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <span>

#include "batch/scan_folder.h"
#include "engine/converter.h"
#include "engine/record_header.h"
#include "platform/path.h"
#include "platform/work_pool.h"

namespace tidewell {

namespace {

constexpr char kNoSignatureText[] = "does not begin with the signature HEADER1";
// From this many files on, two lanes share the listing.
constexpr std::size_t kTwoLaneFiles = 64;

}  // namespace

const char* StatusName(InventoryStatus status) {
  switch (status) {
    case InventoryStatus::Ok:
      return "ok";
    case InventoryStatus::NoSignature:
      return "no-signature";
    case InventoryStatus::Short:
      return "short";
    case InventoryStatus::Unreadable:
      break;
  }
  return "unreadable";
}

std::uint64_t RecordCount(std::uint64_t fileSize, int samples) {
  const std::uint64_t recordBytes = 3u * static_cast<std::uint64_t>(samples);
  const std::uint64_t data = fileSize > kHeaderSize ? fileSize - kHeaderSize : 0;
  return (data + recordBytes - 1) / recordBytes;
}

InventoryEntry DescribeRecordFile(const std::string& fullPath, const std::string& relativePath,
                                  platform::System& system) {
  InventoryEntry entry;
  entry.path = relativePath;
  const auto unreadable = [&](int error) {
    entry.status = InventoryStatus::Unreadable;
    // A pipe or a device has no length to read a header from.
    entry.message = error == -ESPIPE ? "not a regular file" : platform::ErrorText(error);
    return entry;
  };
  // Non-blocking, so that a FIFO with a record file's name cannot hang the listing.
  const int fd = system.Open(fullPath, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return unreadable(fd);

  std::uint8_t head[kHeaderSize];
  const ssize_t got = platform::ReadFully(system, fd, head, sizeof head, 0);
  std::uint64_t size = 0;
  const int sizeError = got < 0 ? 0 : system.FileSize(fd, size);
  system.Close(fd);
  if (got < 0) return unreadable(static_cast<int>(got));
  if (sizeError < 0) return unreadable(sizeError);

  const std::span<const std::uint8_t> bytes(head, static_cast<std::size_t>(got));
  if (!HasSignature(bytes)) {
    entry.status = InventoryStatus::NoSignature;
    entry.message = kNoSignatureText;
    return entry;
  }
  if (bytes.size() < kHeaderSize) {
    entry.status = InventoryStatus::Short;
    entry.message = "shorter than the 128-byte header (" + std::to_string(bytes.size()) +
                    (bytes.size() == 1 ? " byte)" : " bytes)");
    return entry;
  }

  const RecordHeader header = ParseHeader(bytes);
  entry.status = InventoryStatus::Ok;
  entry.stamps = header.abStamp;
  entry.samples = SamplesPerRecord(header.bChannels);
  entry.records = RecordCount(size, entry.samples);
  const std::string name = OutputFileName(header);
  // Spelt as in the output name: a separator in the station becomes '_'.
  entry.station = header.szStation;
  platform::MakeNameSafe(entry.station);
  const std::size_t cut = platform::LastSeparator(relativePath);
  entry.output = cut == std::string::npos ? name : relativePath.substr(0, cut + 1) + name;
  return entry;
}

bool ListRecordFiles(const std::string& sourcePath, std::vector<InventoryEntry>& entries,
                     platform::System& system, const FileSelection& selection) {
  platform::FileId source;
  if (system.Identify(sourcePath, source) != 0 || !source.isFolder) return false;
  std::vector<std::string> files;
  if (selection.list) {
    files = selection.list(sourcePath);
  } else {
    ScanFolder(files, sourcePath, true, system);
  }
  if (selection.keep) selection.keep(files, sourcePath);
  const std::size_t first = entries.size();
  entries.resize(first + files.size());
  // Describes files [begin, end) into their places; each lane has places of its own.
  const auto describe = [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      // The scan gives source, a separator and the path below it.
      entries[first + i] =
          DescribeRecordFile(files[i], files[i].substr(sourcePath.size() + 1), system);
    }
  };
  // Two lanes: one file's open, read and close wait on the system more than they compute.
  const std::size_t half = files.size() >= kTwoLaneFiles ? files.size() / 2 : files.size();
  platform::RunLanes(half < files.size() ? 2 : 1, [&](unsigned lane) {
    if (lane == 0) describe(0, half);
    else describe(half, files.size());
  });
  return true;
}

}  // namespace tidewell
