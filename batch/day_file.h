#pragma once

// One day file of an SDS archive in the hands of a merge: its lock, the records it holds, and
// the two ways new records reach it: appended whole under the lock, or spliced in between by a
// copy renamed into place.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/seed_codes.h"
#include "platform/output_file.h"
#include "platform/system.h"

struct MSRecord_s;

namespace tidewell {

// A record a day file holds, as its header gives it.
struct HeldRecord {
  std::int64_t start = 0;    // its first sample, in microseconds since 1970
  std::uint64_t offset = 0;  // where it begins in the day file
  std::uint32_t length = 0;  // its bytes
  std::uint32_t samples = 0;
  std::uint16_t dataOffset = 0;  // where its samples begin within it
  std::int8_t encoding = 0;      // libmseed's DE_ code
  bool bigEndian = true;         // its samples' byte order
};

// A record as libmseed has parsed it, as the index keeps it.
HeldRecord HeldRecordOf(const ::MSRecord_s& record, std::uint64_t offset);

// What stands at a day file's path when it is read: nothing, or a regular file of this identity,
// length and time. A file whose state is unchanged is taken to hold what it held.
struct DayFileState {
  bool exists = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified = 0;
  bool operator==(const DayFileState&) const = default;
};

// The records of a day file in the state they were read in, kept from one record file to the
// next by the converter that read them.
struct DayIndex {
  DayFileState state;
  std::vector<HeldRecord> records;  // in the file's order
  bool swept = false;               // the temporaries of dead runs have been looked for

  // The records [first, end) that may hold samples from `from` to `to` (times), at `rate`: found
  // by halving where the records are in time order, as nearly every day file's are.
  std::pair<std::size_t, std::size_t> Meeting(std::int64_t from, std::int64_t to, double rate);
  // The first record (in the file's order) that begins after `time`, or the records' end.
  std::size_t FirstAfter(std::int64_t time);
  // Holds no record, to be read again.
  void Forget();

 private:
  // Looks at the records added since the last look: whether all are in time order, the longest.
  void Refresh();
  std::size_t m_seen = 0;
  bool m_inOrder = true;
  std::uint32_t m_longest = 0;  // the most samples of a record
};

// The name of a day file's lock file beside it: hidden, so that SDS readers pass it over.
std::string LockFileName(const std::string& dayFileName);

// Why a day file cannot take a trace's samples, told after its path: "is no miniSEED from byte N
// on", "holds a trace other than XX.ST009..HHZ at 100.000000 Hz"; empty when it can.
struct DayFileRefusal {
  std::string why;
  explicit operator bool() const { return !why.empty(); }
};

// Buffers a day file's reads and copies go through, kept from file to file.
struct DayFileBuffers {
  std::vector<std::uint8_t> chunk;  // kDayChunk bytes once used
  std::vector<std::int32_t> decoded;
};

// Bytes of a day file read or copied at once.
inline constexpr std::size_t kDayChunk = 256 * 1024;

// One day file below the archive, from its lock to its unlock. Every call but Lock needs the lock.
class DayFile {
 public:
  DayFile(platform::System& system, std::string path);
  DayFile(const DayFile&) = delete;
  DayFile& operator=(const DayFile&) = delete;
  ~DayFile();  // unlocks, and closes what is open

  const std::string& Path() const { return m_path; }

  // Makes the day file's folder and locks its lock file, waiting while another holds it (or
  // giving -EAGAIN without `wait`): 0, or a negative errno value (platform::kCannotLock on a file
  // system without locks).
  int Lock(bool wait = true);
  void Unlock();

  // What a run killed in the middle left: an append it had begun is cut off again, and the
  // temporaries of its splices are removed (those once per index). 0, or a negative errno value.
  int Repair(DayIndex& index);

  // Opens the day file (or finds the one opened before still at its path) and brings `index` up
  // to its state: read again where it changed, only its new end where it grew. 0; a negative errno
  // value of the read (kNotRegularFile for something other than a regular file at the path, -EISDIR
  // for a folder); or 1 with `refusal` set.
  int Read(DayIndex& index, const TraceCodes& codes, double rate, DayFileBuffers& buffers,
           DayFileRefusal& refusal);
  // The bytes of the held records from `offset` on, `size` of them, at most kDayChunk. 0, or a
  // negative errno value (platform::kEndedEarly where the file is shorter).
  int ReadBytes(std::uint64_t offset, std::size_t size, std::uint8_t* into);

  // Appends whole records at the day file's end, where it ended when first appended to under
  // this lock noted in the lock file until the unlock (or, with noteEach, until EndAppend), so
  // that the next run cuts off what a run killed in between had appended. 1 when the file is no
  // longer the one `index` read.
  int BeginAppend(const DayIndex& index, bool noteEach);
  int Append(const void* bytes, std::size_t size);
  // Ends the append, flushed to stable storage with sync (and then lasting on its own); `index`
  // has the state it left.
  int EndAppend(DayIndex& index, bool sync);
  // Cuts off what this append wrote, ended or not, where nothing else was appended after it.
  void UndoAppend();
  std::uint64_t Appended() const { return m_appended; }

  // Writes the day file anew under a temporary name beside it (a new day file, or the old one's
  // bytes with new records between them): Create, then Copy and Write in order, then Commit.
  int Create();
  int Copy(std::uint64_t from, std::uint64_t to, DayFileBuffers& buffers);
  int Write(const void* bytes, std::size_t size);
  // Renames the new day file into place, only while the old one is as `index` read it (none, for
  // a new one): 1 when it is not, 0, or a negative errno value. Afterwards `index` is the new
  // day file's.
  int Commit(DayIndex& index, bool sync);
  void Discard();
  std::uint64_t Written() const { return m_written; }

 private:
  // The modification time of a state that this run's own append left, taken as it is next.
  static constexpr std::int64_t kAppendedHere = -2;

  int Scan(DayIndex& index, std::uint64_t from, const TraceCodes& codes, double rate,
           DayFileBuffers& buffers, DayFileRefusal& refusal);
  int CloseDayFile();
  // Whether the day file is in the state `index` read it in (or that its own append left).
  bool Unchanged(DayIndex& index, const DayFileState& now);
  // Whether the first and the last record that `index` holds stand where it has them: a file
  // written anew under an inode number that a replaced one had may look as if it had grown.
  bool StillHeld(const DayIndex& index, DayFileBuffers& buffers);
  // Notes in the lock file where the day file ends now, before an append.
  int Note(const DayIndex& index);

  platform::System& m_system;
  const std::string m_path;
  std::string m_folder;
  std::string m_name;
  int m_lockFd = -1;
  bool m_repaired = false;     // what a dead run left was looked for under this lock
  bool m_noted = false;        // an append is noted in the lock file
  std::uint64_t m_ownEnd = 0;  // where this lock's last append ended
  int m_fd = -1;               // the day file, opened for reading
  platform::FileId m_fdId;
  int m_appendFd = -1;  // the day file, opened for appending
  std::uint64_t m_appendStart = 0;
  std::uint64_t m_appended = 0;
  std::unique_ptr<platform::AtomicFile> m_new;  // the day file written anew
  std::uint64_t m_written = 0;
};

}  // namespace tidewell
