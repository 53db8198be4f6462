// Feeds arbitrary bytes as a record file to the header parsing and the conversion, all in memory,
// and checks the text against a plain printf rendering of the same records.
#include <fcntl.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/converter.h"

namespace {

constexpr char kInput[] = "/in/site/x.r15";
// Made-up numbers that no real file stands behind: the calls below use them only to tell the input
// from the output.
constexpr int kInputFd = 3;
constexpr int kOutputFd = 4;

// A file system holding one record file and catching the one text file written.
class MemorySystem : public tidewell::platform::System {
 public:
  MemorySystem(const std::uint8_t* data, std::size_t size) : m_input(data, data + size) {}

  // The input's path is tested first, so it yields the input whatever the flags. Any other path
  // opened with O_CREAT is the one output, under whatever name the caller picks; the name it ends
  // up with is learnt in Rename.
  int Open(const std::string& path, int flags, mode_t) override {
    if (path == kInput) return kInputFd;
    if ((flags & O_CREAT) != 0) return kOutputFd;
    return -ENOENT;  // no output exists yet
  }
  int Close(int) override { return 0; }
  ssize_t ReadAt(int fd, void* buffer, std::size_t size, std::uint64_t offset) override {
    if (fd != kInputFd) return -EBADF;
    if (offset >= m_input.size()) return 0;
    // The subtraction cannot wrap, since an offset at or past the end has already returned 0. A
    // read across the end comes back short: 4 bytes asked at offset 8 of a 10-byte input give 2.
    const std::size_t count = std::min<std::size_t>(size, m_input.size() - offset);
    std::memcpy(buffer, m_input.data() + offset, count);
    return static_cast<ssize_t>(count);
  }
  ssize_t WriteAt(int fd, const void* data, std::size_t size, std::uint64_t offset) override {
    if (fd != kOutputFd) return -EBADF;
    std::lock_guard lock(m_mutex);
    // Grows the text to the furthest byte written and fills any gap with zero bytes. Four bytes at
    // offset 10 of an empty output make 14, the first ten zero; a gap never filled then differs
    // from Reference, which holds no zero byte.
    if (m_written.size() < offset + size) m_written.resize(offset + size);
    std::memcpy(m_written.data() + offset, data, size);
    return static_cast<ssize_t>(size);
  }
  int FileSize(int, std::uint64_t& size) override {
    size = m_input.size();
    return 0;
  }
  int Preallocate(int, std::uint64_t) override { return 0; }
  int MakeFolder(const std::string&) override { return 0; }
  // Only the target is kept, the latest one winning; the bytes stay in m_written.
  int Rename(const std::string&, const std::string& to) override {
    m_finalName = to;
    return 0;
  }
  int RenameNoReplace(const std::string& from, const std::string& to) override {
    return Rename(from, to);  // nothing stands under any name here
  }
  int Remove(const std::string&) override { return 0; }
  int Identify(const std::string& path, tidewell::platform::FileId& id) override {
    id = {};
    if (path == kInput) return IdentifyOpen(kInputFd, id);
    if (path == "/in" || path == "/in/site" || path == "/out" || path == "/out/site") {
      id.isFolder = true;
      // The path's length serves as inode: 3, 8, 4 and 9 keep these four folders apart from one
      // another.
      id.inode = path.size();
      return 0;
    }
    return -ENOENT;  // no output stands yet
  }
  int IdentifyOpen(int fd, tidewell::platform::FileId& id) override {
    id = {};
    if (fd != kInputFd && fd != kOutputFd) return -EBADF;
    id.inode = static_cast<std::uint64_t>(fd);
    id.isRegular = true;
    id.links = 1;
    id.size = fd == kInputFd ? m_input.size() : m_written.size();
    return 0;
  }
  int ListFolder(const std::string&,
                 const std::function<void(const tidewell::platform::FolderEntry&)>&) override {
    return 0;  // an empty destination
  }
  int Sync(int) override { return 0; }
  void StartWriteback(int) override {}

  const std::vector<std::uint8_t>& Input() const { return m_input; }
  const std::string& Written() const { return m_written; }
  const std::string& FinalName() const { return m_finalName; }

 private:
  std::vector<std::uint8_t> m_input;
  std::mutex m_mutex;
  std::string m_written;
  std::string m_finalName;
};

class QuietWindow : public tidewell::ConversionEvents {
 public:
  void OutputFolder(const std::string&) override {}
  bool AskOverwrite(const std::string&) override { return true; }
};

// Skips the first 128 bytes, then writes a line per record: its number from 0, then its samples,
// each three bytes with the lowest first. Bytes 01 02 03 give 197121, printed as 00197121. A file
// of 128 bytes or fewer gives an empty text. Needs samples of at least 1, or the position never
// advances and the loop does not end.
std::string Reference(const std::vector<std::uint8_t>& file, int samples) {
  std::string text;
  char piece[32];
  for (std::size_t at = 128, line = 0; at < file.size(); ++line) {
    // The snprintf call is an argument, so piece is filled before append reads it.
    text.append(piece, static_cast<std::size_t>(std::snprintf(piece, sizeof piece, "%06zu", line)));
    for (int s = 0; s < samples; ++s, at += 3) {
      std::uint32_t value = 0;
      for (std::size_t b = 0; b < 3; ++b) {
        // Bytes past the end count as zero, so a record cut short still gets its full line.
        if (at + b < file.size()) value |= static_cast<std::uint32_t>(file[at + b]) << (8 * b);
      }
      text.append(piece,
                  static_cast<std::size_t>(std::snprintf(piece, sizeof piece, " %08u", value)));
    }
    text += "\r\n";
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  MemorySystem system(data, size);
  QuietWindow window;
  tidewell::Converter converter(window, system);
  converter.SetBatch({.source = "/in", .destination = "/out", .lanes = 1});
  const tidewell::Outcome result = converter.ConvertFile(kInput).outcome;

  const tidewell::RecordFileFacts facts = tidewell::ExamineRecordFile({data, size}, size);
  // Both ways of disagreeing trap: a record file not converted, and anything else reported as
  // converted.
  if (facts.IsRecordFile() != (result == tidewell::Outcome::Converted)) __builtin_trap();
  if (!facts.IsRecordFile()) return 0;
  const std::string& name = facts.outputName;
  // The text is exact, and its name stays inside the output folder.
  if (system.Written() != Reference(system.Input(), facts.samples)) __builtin_trap();
  // Both sides of the comparison may carry the same bad name, so equality alone would let "../x"
  // through; the search for a slash catches it.
  if (system.FinalName() != "/out/site/" + name || name.find('/') != std::string::npos)
    __builtin_trap();
  return 0;
}
