// A day file under its lock: the lock file and its note of an append under way, the records read
// through libmseed's header parser, appends and splices.

#include "batch/day_file.h"

#include <libmseed.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/path.h"

namespace tidewell {

namespace {

// An append under way, as the lock file notes it: "append DEVICE INODE LENGTH\n".
constexpr char kAppendNote[] = "append ";
constexpr std::size_t kNoteBytes = 96;

struct AppendNote {
  std::uint64_t device = 0, inode = 0, size = 0;
};

bool ParseNote(const char* text, std::size_t length, AppendNote& note) {
  const std::size_t prefix = sizeof kAppendNote - 1;
  if (length < prefix || std::memcmp(text, kAppendNote, prefix) != 0) return false;
  const char* at = text + prefix;
  const char* end = text + length;
  for (std::uint64_t* field : {&note.device, &note.inode, &note.size}) {
    const auto [next, error] = std::from_chars(at, end, *field);
    if (error != std::errc() || next == end) return false;
    at = next + 1;
  }
  return true;
}

bool SameRate(double a, double b) {
  return std::abs(1.0 - a / b) < 0.0001;  // libmseed's own tolerance
}

// The encodings whose samples are integers.
bool IntegerEncoding(int encoding) {
  switch (encoding) {
    case DE_INT16:
    case DE_INT32:
    case DE_STEIM1:
    case DE_STEIM2:
    case DE_CDSN:
    case DE_SRO:
    case DE_DWWSSN:
      return true;
    default:
      return false;
  }
}

DayFileState StateOf(const platform::FileId& id) {
  return {true, id.device, id.inode, id.size, id.modified};
}

}  // namespace

HeldRecord HeldRecordOf(const MSRecord& record, std::uint64_t offset) {
  HeldRecord held;
  held.start = record.starttime;
  held.offset = offset;
  held.length = static_cast<std::uint32_t>(record.reclen);
  held.samples = static_cast<std::uint32_t>(std::max<std::int64_t>(0, record.samplecnt));
  held.dataOffset = record.fsdh != nullptr ? record.fsdh->data_offset : 0;
  held.encoding = record.encoding;
  held.bigEndian = record.byteorder != 0;
  return held;
}

void DayIndex::Forget() {
  records.clear();
  m_seen = 0;
  m_inOrder = true;
  m_longest = 0;
}

void DayIndex::Refresh() {
  if (m_seen > records.size()) {
    // Read again, or written anew.
    m_seen = 0;
    m_inOrder = true;
    m_longest = 0;
  }
  for (; m_seen < records.size(); ++m_seen) {
    const HeldRecord& record = records[m_seen];
    if (m_seen > 0 && record.start < records[m_seen - 1].start) m_inOrder = false;
    m_longest = std::max(m_longest, record.samples);
  }
}

std::pair<std::size_t, std::size_t> DayIndex::Meeting(std::int64_t from, std::int64_t to,
                                                      double rate) {
  Refresh();
  if (!m_inOrder) return {0, records.size()};
  // A record that begins earlier than its longest span before `from` ends before it.
  const std::int64_t span = std::llround((static_cast<double>(m_longest) + 1) * 1e6 / rate);
  const auto first = std::partition_point(
      records.begin(), records.end(), [&](const HeldRecord& r) { return r.start < from - span; });
  const auto end = std::partition_point(first, records.end(),
                                        [&](const HeldRecord& r) { return r.start <= to; });
  return {static_cast<std::size_t>(first - records.begin()),
          static_cast<std::size_t>(end - records.begin())};
}

std::size_t DayIndex::FirstAfter(std::int64_t time) {
  Refresh();
  const auto later = [&](const HeldRecord& r) { return r.start > time; };
  const auto found = m_inOrder
                         ? std::partition_point(records.begin(), records.end(),
                                                [&](const HeldRecord& r) { return !later(r); })
                         : std::find_if(records.begin(), records.end(), later);
  return static_cast<std::size_t>(found - records.begin());
}

std::string LockFileName(const std::string& dayFileName) {
  return "." + dayFileName + ".lock";
}

DayFile::DayFile(platform::System& system, std::string path)
    : m_system(system), m_path(std::move(path)) {
  m_folder = platform::FolderOf(m_path);
  m_name = m_path.substr(platform::LastSeparator(m_path) + 1);
}

DayFile::~DayFile() {
  Discard();
  if (m_appendFd >= 0) m_system.Close(m_appendFd);
  CloseDayFile();
  Unlock();
}

int DayFile::Lock(bool wait) {
  const std::string lockPath = m_folder + platform::kSeparator + LockFileName(m_name);
  // The lock file stays: a lock taken on a file whose name another run had just removed would
  // lock nothing, so its path is checked to name the file locked.
  for (int attempt = 0; attempt < 8; ++attempt) {
    int fd = m_system.Open(lockPath, O_RDWR | O_CREAT | O_NOCTTY, 0666);
    if (fd == -ENOENT) {
      if (const int error = platform::MakeFolders(m_system, m_folder); error < 0) return error;
      fd = m_system.Open(lockPath, O_RDWR | O_CREAT | O_NOCTTY, 0666);
    }
    if (fd < 0) return fd;
    const int locked = wait ? m_system.Lock(fd) : m_system.TryLock(fd);
    if (locked < 0) {
      m_system.Close(fd);
      return locked;
    }
    platform::FileId held, named;
    if (m_system.IdentifyOpen(fd, held) == 0 && m_system.Identify(lockPath, named) == 0 &&
        held.device == named.device && held.inode == named.inode) {
      m_lockFd = fd;
      m_repaired = false;
      return 0;
    }
    m_system.Close(fd);
  }
  return -EAGAIN;
}

void DayFile::Unlock() {
  if (m_lockFd < 0) return;
  // The appends under this lock are whole: the note of where they began goes.
  if (m_noted) m_system.Truncate(m_lockFd, 0);
  m_noted = false;
  m_system.Unlock(m_lockFd);
  m_system.Close(m_lockFd);
  m_lockFd = -1;
}

int DayFile::Repair(DayIndex& index) {
  if (m_repaired) return 0;  // held since: nobody else came in between
  char text[kNoteBytes];
  const ssize_t got = platform::ReadFully(m_system, m_lockFd, text, sizeof text, 0);
  if (got < 0) return static_cast<int>(got);
  AppendNote note;
  if (got > 0 && ParseNote(text, static_cast<std::size_t>(got), note)) {
    // An append that a killed run began: the day file as it was before it, if it is that file.
    platform::FileId id;
    if (m_system.Identify(m_path, id) == 0 && id.isRegular && id.device == note.device &&
        id.inode == note.inode && id.size > note.size) {
      const int fd = m_system.Open(m_path, O_WRONLY | O_NOCTTY | O_NONBLOCK);
      if (fd < 0) return fd;
      const int cut = m_system.Truncate(fd, note.size);
      m_system.Close(fd);
      if (cut < 0) return cut;
    }
  }
  if (got > 0) {
    if (const int error = m_system.Truncate(m_lockFd, 0); error < 0) return error;
  }
  if (!index.swept) {
    // Under the lock no temporary of this day file is being written: any there is a dead run's.
    std::vector<std::string> dead;
    m_system.ListFolder(m_folder, [&](const platform::FolderEntry& entry) {
      if (platform::TemporaryOwner(entry.name, m_name)) dead.emplace_back(entry.name);
    });
    for (const std::string& entry : dead) m_system.Remove(m_folder + platform::kSeparator + entry);
    index.swept = true;
  }
  m_repaired = true;
  return 0;
}

int DayFile::CloseDayFile() {
  if (m_fd < 0) return 0;
  const int closed = m_system.Close(m_fd);
  m_fd = -1;
  return closed;
}

bool DayFile::Unchanged(DayIndex& index, const DayFileState& now) {
  if (index.state == now) return true;
  // As this run's own append left it: its time is taken as it is now.
  if (index.state.modified == kAppendedHere && index.state.device == now.device &&
      index.state.inode == now.inode && index.state.size == now.size) {
    index.state = now;
    return true;
  }
  return false;
}

int DayFile::Read(DayIndex& index, const TraceCodes& codes, double rate, DayFileBuffers& buffers,
                  DayFileRefusal& refusal) {
  platform::FileId id;
  if (m_fd >= 0) {
    // Open from a file before: still the file at the path, and unchanged, it is read no more.
    if (m_system.Identify(m_path, id) == 0 && id.isRegular && id.device == m_fdId.device &&
        id.inode == m_fdId.inode) {
      if (Unchanged(index, StateOf(id))) return 0;
    } else {
      CloseDayFile();
    }
  }
  if (m_fd < 0) {
    const int fd = m_system.Open(m_path, O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (fd == -ENOENT) {
      index.state = {};
      index.Forget();
      return 0;
    }
    if (fd < 0) return fd;
    m_fd = fd;
  }
  if (const int error = m_system.IdentifyOpen(m_fd, id); error < 0) return error;
  if (id.isFolder) return -EISDIR;
  if (!id.isRegular) return platform::kNotRegularFile;
  m_fdId = id;
  const DayFileState now = StateOf(id);
  const bool held = StillHeld(index, buffers);
  if (held && Unchanged(index, now)) return 0;
  // Grown at its end only, as appends grow it: the new records alone are read.
  const bool grown = held && index.state.exists && index.state.device == now.device &&
                     index.state.inode == now.inode && index.state.size < now.size;
  const std::uint64_t from = grown ? index.state.size : 0;
  if (!grown) index.Forget();
  index.state = now;
  int result = Scan(index, from, codes, rate, buffers, refusal);
  if (result > 0 && grown) {
    // Not where its records ended before: read whole again.
    index.Forget();
    refusal = {};
    result = Scan(index, 0, codes, rate, buffers, refusal);
  }
  if (result != 0) index.state = {.exists = true, .modified = -1};  // read again next time
  return result;
}

bool DayFile::StillHeld(const DayIndex& index, DayFileBuffers& buffers) {
  if (index.records.empty()) return true;
  MSRecord* parsed = nullptr;
  bool held = true;
  for (const HeldRecord* record : {&index.records.front(), &index.records.back()}) {
    if (buffers.chunk.size() < record->length) buffers.chunk.resize(record->length);
    const ssize_t got =
        platform::ReadFully(m_system, m_fd, buffers.chunk.data(), record->length, record->offset);
    held = got == static_cast<ssize_t>(record->length) &&
           msr_parse(reinterpret_cast<char*>(buffers.chunk.data()),
                     static_cast<int>(record->length), &parsed, 0, /*dataflag=*/0, 0) == MS_NOERROR;
    if (held) {
      const HeldRecord now = HeldRecordOf(*parsed, record->offset);
      held = now.start == record->start && now.length == record->length &&
             now.samples == record->samples && now.encoding == record->encoding;
    }
    if (!held) break;
  }
  msr_free(&parsed);
  return held;
}

int DayFile::Scan(DayIndex& index, std::uint64_t from, const TraceCodes& codes, double rate,
                  DayFileBuffers& buffers, DayFileRefusal& refusal) {
  const std::uint64_t size = index.state.size;
  if (buffers.chunk.size() < kDayChunk) buffers.chunk.resize(kDayChunk);
  MSRecord* record = nullptr;
  int result = 0;
  const auto refuse = [&](std::string why) {
    refusal.why = std::move(why);
    result = 1;
  };
  for (std::uint64_t offset = from; offset < size && result == 0;) {
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffers.chunk.size(), size - offset));
    const ssize_t got = platform::ReadFully(m_system, m_fd, buffers.chunk.data(), wanted, offset);
    if (got < 0 || static_cast<std::size_t>(got) < wanted) {
      result = got < 0 ? static_cast<int>(got) : platform::kEndedEarly;
      break;
    }
    auto* bytes = reinterpret_cast<char*>(buffers.chunk.data());
    std::size_t at = 0;
    while (at < wanted) {
      const int parsed =
          msr_parse(bytes + at, static_cast<int>(wanted - at), &record, 0, /*dataflag=*/0, 0);
      if (parsed > 0 && offset + wanted < size) {
        // The record goes on past the chunk: read from its start, in a larger chunk if need be.
        if (at == 0) buffers.chunk.resize(buffers.chunk.size() + static_cast<std::size_t>(parsed));
        break;
      }
      if (parsed != MS_NOERROR || record->reclen <= 0) {
        refuse("is no miniSEED from byte " + std::to_string(offset + at) + " on");
        break;
      }
      const bool samples = record->samplecnt > 0;
      if (codes.network != record->network || codes.station != record->station ||
          codes.location != record->location || codes.channel != record->channel ||
          (samples && (!SameRate(record->samprate, rate) || !IntegerEncoding(record->encoding)))) {
        char hertz[32];
        std::snprintf(hertz, sizeof hertz, "%f", rate);
        refuse("holds a trace other than " + codes.network + "." + codes.station + "." +
               codes.location + "." + codes.channel + " at " + hertz + " Hz");
        break;
      }
      index.records.push_back(HeldRecordOf(*record, offset + at));
      at += static_cast<std::size_t>(record->reclen);
    }
    offset += at;
  }
  msr_free(&record);
  return result;
}

int DayFile::ReadBytes(std::uint64_t offset, std::size_t size, std::uint8_t* into) {
  const ssize_t got = platform::ReadFully(m_system, m_fd, into, size, offset);
  if (got < 0) return static_cast<int>(got);
  return static_cast<std::size_t>(got) < size ? platform::kEndedEarly : 0;
}

int DayFile::BeginAppend(const DayIndex& index, bool noteEach) {
  m_appended = 0;
  m_appendStart = index.state.size;
  platform::FileId id;
  if (m_appendFd >= 0 && m_system.IdentifyOpen(m_appendFd, id) != 0) {
    m_system.Close(m_appendFd);
    m_appendFd = -1;
  }
  if (m_appendFd < 0) {
    // O_APPEND: a record another program appends meanwhile is not written over.
    const int fd = m_system.Open(m_path, O_WRONLY | O_APPEND | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return fd;
    m_appendFd = fd;
    if (const int error = m_system.IdentifyOpen(fd, id); error < 0) return error;
  }
  // No longer the file read, or grown since (another program appended meanwhile): read again
  // first. Where writes are not appends whatever their offset (Windows), this keeps them from
  // writing over another's record.
  if (id.device != index.state.device || id.inode != index.state.inode) {
    m_system.Close(m_appendFd);
    m_appendFd = -1;
    return 1;
  }
  if (id.size != m_appendStart) return 1;
  // Noted once for the appends of this lock while nothing else comes between them, so that only
  // they are cut off; or for each where each is to last on its own.
  if (m_noted && !noteEach && m_appendStart == m_ownEnd) return 0;
  if (const int error = Note(index)) return error;
  // Looked at again once noted: a record appended meanwhile is read before this one goes after it.
  if (const int error = m_system.FileSize(m_appendFd, id.size); error < 0) return error;
  return id.size == m_appendStart ? 0 : 1;
}

int DayFile::Note(const DayIndex& index) {
  char note[kNoteBytes];
  const int length = std::snprintf(note, sizeof note, "%s%llu %llu %llu\n", kAppendNote,
                                   static_cast<unsigned long long>(index.state.device),
                                   static_cast<unsigned long long>(index.state.inode),
                                   static_cast<unsigned long long>(m_appendStart));
  if (const int error =
          platform::WriteFully(m_system, m_lockFd, note, static_cast<std::size_t>(length), 0)) {
    return error;
  }
  m_noted = true;
  return 0;
}

int DayFile::Append(const void* bytes, std::size_t size) {
  const int error =
      platform::WriteFully(m_system, m_appendFd, bytes, size, m_appendStart + m_appended);
  // A write cut short has added some of its bytes: the undo cuts off up to the file's end.
  m_appended += size;
  return error;
}

int DayFile::EndAppend(DayIndex& index, bool sync) {
  m_ownEnd = m_appendStart + m_appended;
  if (sync) {
    // Flushed, the append lasts: a run killed later leaves it.
    if (const int error = m_system.Sync(m_appendFd); error < 0) return error;
    if (const int error = m_system.Truncate(m_lockFd, 0); error < 0) return error;
    m_noted = false;
  }
  index.state.size = m_appendStart + m_appended;
  index.state.modified = kAppendedHere;
  return 0;
}

void DayFile::UndoAppend() {
  if (m_appendFd < 0 || m_appended == 0) return;
  platform::FileId id;
  if (m_system.IdentifyOpen(m_appendFd, id) == 0 && id.size <= m_appendStart + m_appended) {
    m_system.Truncate(m_appendFd, m_appendStart);
  }
  m_appended = 0;
}

int DayFile::Create() {
  m_new = std::make_unique<platform::AtomicFile>(m_system);
  m_written = 0;
  return m_new->Create(m_folder, m_name);
}

int DayFile::Copy(std::uint64_t from, std::uint64_t to, DayFileBuffers& buffers) {
  if (buffers.chunk.size() < kDayChunk) buffers.chunk.resize(kDayChunk);
  for (std::uint64_t at = from; at < to;) {
    const auto size =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffers.chunk.size(), to - at));
    if (const int error = ReadBytes(at, size, buffers.chunk.data()); error < 0) return error;
    if (const int error = Write(buffers.chunk.data(), size); error < 0) return error;
    at += size;
  }
  return 0;
}

int DayFile::Write(const void* bytes, std::size_t size) {
  const int error = m_new->WriteAt(bytes, size, m_written);
  m_written += size;
  return error;
}

int DayFile::Commit(DayIndex& index, bool sync) {
  if (index.state.exists) {
    // Changed since it was read (another program appended to it): what it holds now is not in
    // the copy.
    platform::FileId id;
    if (m_system.Identify(m_path, id) != 0 || !Unchanged(index, StateOf(id))) return 1;
  }
  // Let go first: Windows replaces no file that is open.
  CloseDayFile();
  if (m_appendFd >= 0) {
    m_system.Close(m_appendFd);
    m_appendFd = -1;
  }
  const int error = m_new->Commit(sync, /*replace=*/index.state.exists);
  // A day file made meanwhile by a program that takes no lock is not written over.
  if (error == -EEXIST && !index.state.exists) return 1;
  m_new.reset();
  if (error < 0) return error;
  platform::FileId id;
  index.state = m_system.Identify(m_path, id) == 0 ? StateOf(id)
                                                   : DayFileState{.exists = true, .modified = -1};
  return 0;
}

void DayFile::Discard() {
  m_new.reset();
  m_written = 0;
}

}  // namespace tidewell
