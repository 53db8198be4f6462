#pragma once

// The one way every output reads a record file: opened and examined from its first read, its
// records read in pieces, its samples decoded.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "engine/outcome.h"
#include "engine/record_file.h"
#include "platform/system.h"

namespace tidewell {

// Bytes a buffer of records holds past them: the zeros that complete a last record cut short, and
// room for the four-byte loads of the decoders. They are zero.
inline constexpr std::size_t kRecordSlack = 16;

// A 24-bit sample, least significant byte first: one load of four bytes, the fourth in the slack.
inline std::uint32_t Sample24(const std::uint8_t* bytes) {
  std::uint32_t word;
  std::memcpy(&word, bytes, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap32(word);
  return word & 0xFFFFFFu;
}

// The samples of channel `channel` of `count` records of `samples` samples each, as the text shows
// them (unsigned 24-bit numbers).
void DecodeChannel(const std::uint8_t* records, std::size_t count, int samples, int channel,
                   std::int32_t* out);

// Reads the records of one record file: from its open file, or from its bytes when one read took
// it whole. A last record cut short is completed with zeros; a file that has fewer bytes than its
// length said ends the read with platform::kEndedEarly ("File ended early"). Reads from several
// threads at once are safe: each has its own buffer.
class RecordReader {
 public:
  // The file open as fd, `facts` examined from it.
  RecordReader(platform::System& system, int fd, const RecordFileFacts& facts)
      : m_system(&system), m_fd(fd), m_facts(facts) {}
  // The whole file in memory: `whole` holds its bytes, followed by kRecordSlack zero bytes.
  RecordReader(const std::uint8_t* whole, const RecordFileFacts& facts)
      : m_whole(whole), m_facts(facts) {}

  const RecordFileFacts& Facts() const { return m_facts; }
  bool InMemory() const { return m_whole != nullptr; }

  // The bytes of a buffer that takes `count` records, slack included.
  std::size_t BufferBytes(std::uint64_t count) const {
    return static_cast<std::size_t>(count) * static_cast<std::size_t>(m_facts.RecordBytes()) +
           kRecordSlack;
  }
  // Records [first, first + count) of the file's `records` (a last record cut short completed
  // with zeros), with kRecordSlack zero bytes after them: *records points to them, in `buffer`
  // (BufferBytes(count) bytes) or in the file's bytes. Returns 0, or a negative errno value.
  int Read(std::uint64_t first, std::uint64_t count, std::uint8_t* buffer,
           const std::uint8_t** records) const;

 private:
  platform::System* m_system = nullptr;
  int m_fd = -1;
  const std::uint8_t* m_whole = nullptr;
  RecordFileFacts m_facts;
};

// A record file opened and examined from its first read.
struct OpenedRecordFile {
  // Passed over (NoSignature, ShorterThanHeader, CannotOpen) with `why`, or ReadFailed with
  // `error`; None for a record file.
  Cause cause = Cause::None;
  int error = 0;
  std::string why;
  int fd = -1;         // the record file, still open; -1 when it is passed over or failed
  bool whole = false;  // the first read took all of it: head holds it, kRecordSlack zeros after
  RecordFileFacts facts;
};

// Opens the record file at path without blocking (a FIFO named like a record file cannot hang the
// batch) and reads its first head.size() - kRecordSlack bytes into head. The caller closes the
// file of a record file.
OpenedRecordFile OpenRecordFile(platform::System& system, const std::string& path,
                                std::span<std::uint8_t> head);

// Reads the header and the length of the file at path, and no more, and examines them. Returns 0,
// or a negative errno value when the file cannot be opened or read (-ESPIPE for a pipe or a
// device, which has no length).
int ReadRecordFile(const std::string& path, RecordFileFacts& facts,
                   platform::System& system = platform::RealSystem());

}  // namespace tidewell
