// A record file's first read and its records in pieces, and the decode of its samples.

#include "engine/record_reader.h"

#include <algorithm>
#include <cerrno>

namespace tidewell {

void DecodeChannel(const std::uint8_t* records, std::size_t count, int samples, int channel,
                   std::int32_t* out) {
  const std::size_t step = 3 * static_cast<std::size_t>(samples);
  const std::uint8_t* in = records + 3 * channel;
  for (std::size_t i = 0; i < count; ++i, in += step)
    out[i] = static_cast<std::int32_t>(Sample24(in));
}

int RecordReader::Read(std::uint64_t first, std::uint64_t count, std::uint8_t* buffer,
                       const std::uint8_t** records) const {
  const std::uint64_t offset = RecordOffset(first, m_facts.samples);
  if (m_whole != nullptr) {
    *records = m_whole + offset;
    return 0;
  }
  const std::size_t wanted =
      static_cast<std::size_t>(count) * static_cast<std::size_t>(m_facts.RecordBytes());
  const std::size_t available = static_cast<std::size_t>(
      std::min<std::uint64_t>(wanted, m_facts.length > offset ? m_facts.length - offset : 0));
  const ssize_t got = platform::ReadFully(*m_system, m_fd, buffer, available, offset);
  if (got < 0) return static_cast<int>(got);
  // Shrunk since its length was taken: the records past its end are not there to convert.
  if (static_cast<std::size_t>(got) < available) return platform::kEndedEarly;
  // Bytes the file never had (a last record cut short) count as zero.
  std::memset(buffer + available, 0, wanted - available + kRecordSlack);
  *records = buffer;
  return 0;
}

OpenedRecordFile OpenRecordFile(platform::System& system, const std::string& path,
                                std::span<std::uint8_t> head) {
  OpenedRecordFile opened;
  const int fd = system.Open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    opened.cause = Cause::CannotOpen;
    opened.error = fd;
    opened.why = CannotReadText(fd);
    return opened;
  }
  const std::size_t room = head.size() - kRecordSlack;
  const ssize_t got = platform::ReadFully(system, fd, head.data(), room, 0);
  const auto fail = [&](Cause cause, int error) {
    system.Close(fd);
    opened.cause = cause;
    opened.error = error;
    if (cause == Cause::CannotOpen) opened.why = CannotReadText(error);
    return opened;
  };
  // A pipe or terminal has no length to read up to: passed over like a file without the signature.
  if (got == -ESPIPE) return fail(Cause::CannotOpen, static_cast<int>(got));
  if (got < 0) return fail(Cause::ReadFailed, static_cast<int>(got));
  const auto size = static_cast<std::size_t>(got);
  // A read that stops short has met the end of the file: its length is known without asking.
  opened.whole = size < room;
  std::uint64_t length = size;
  if (!opened.whole) {
    const int error = system.FileSize(fd, length);
    if (error < 0) return fail(Cause::ReadFailed, error);
  }
  opened.facts = ExamineRecordFile(head.first(size), length);
  // A file shorter than its header is passed over like one without the signature.
  if (!opened.facts.IsRecordFile()) {
    system.Close(fd);
    opened.cause = opened.facts.signature ? Cause::ShorterThanHeader : Cause::NoSignature;
    opened.why = opened.facts.WhyNotRecordFile();
    return opened;
  }
  if (opened.whole) std::memset(head.data() + size, 0, kRecordSlack);
  opened.fd = fd;
  return opened;
}

int ReadRecordFile(const std::string& path, RecordFileFacts& facts, platform::System& system) {
  std::uint8_t head[kHeaderSize + kRecordSlack];
  OpenedRecordFile opened = OpenRecordFile(system, path, head);
  if (opened.fd >= 0) system.Close(opened.fd);
  facts = std::move(opened.facts);
  const bool failed = opened.cause == Cause::CannotOpen || opened.cause == Cause::ReadFailed;
  return failed ? opened.error : 0;
}

}  // namespace tidewell
