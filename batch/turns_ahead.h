#pragma once

// Whole conversions of a batch's files begun in list order on the pool, for a host that takes
// their results one at a time, in order.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/converter.h"
#include "platform/system.h"
#include "platform/work_pool.h"

namespace tidewell {

// A file's conversion done by a task, with the bytes of its record file.
struct TurnDone {
  FileResult result;
  std::uint64_t length = 0;  // of the record file; 0 when it could not be had
};

// Converts the files of a batch on a task of the pool for every core, beginning them in the
// list's order, for a format whose conversion asks nothing and names no output of its own in the
// destination's tree (the SDS archive merges each file into day files that many files share, as
// the command line's jobs do). Their host takes the results in order: the files begun form the
// front of the list, and every one of them ends, so that a batch stopped ends after the files
// under way, as one converting a file at a time ends after its file.
class TurnsAhead {
 public:
  explicit TurnsAhead(platform::System& system = platform::RealSystem());
  TurnsAhead(const TurnsAhead&) = delete;
  TurnsAhead& operator=(const TurnsAhead&) = delete;
  ~TurnsAhead();

  // Begins with files[from], files[from + 1]..., from the setup's source to its destination in
  // the batch's format; the list must stay as it is until Stop. `ready` is called, on a task's
  // thread, once the file a Poll found under way has ended. Where `after` is given, files[i]
  // begins converting only once files[after[i]] (an earlier one, or SIZE_MAX for none) has ended.
  // `ended` hears of each file's result on its task's thread, as soon as it has one. At most
  // `tasks` tasks convert (0: one for each of the pool's threads).
  void Start(const std::vector<std::string>& files, std::size_t from, const ConvertSetup& setup,
             const FormatFactory& format, std::function<void()> ready = {},
             std::vector<std::size_t> after = {},
             std::function<void(std::size_t index, const FileResult& result)> ended = {},
             unsigned tasks = 0);
  // The conversion of files[index], taken in order: nothing while it is under way (then `ready`
  // is called once it has ended). A file no task has begun is begun now, unless the batch stops.
  std::optional<TurnDone> Poll(std::size_t index);
  // Begins no further file while `begin` is false; those begun end as they would.
  void SetBeginning(bool begin);
  // Begins no further file and gives up those under way where they can be, without waiting.
  void Abandon();
  // The files begun so far: files[from] up to this one.
  std::size_t Begun();
  // Ends the work: files under way are given up where they can be, and their tasks waited for.
  void Stop();

  // Files begun ahead of the one taken, at most.
  static constexpr std::size_t kAhead = 128;
  // A turn that waits hears of its file once this many files from it on have ended, or no more
  // are under way: one pass of its loop for many files.
  static constexpr std::size_t kWake = 16;

 private:
  struct Slot {
    bool done = false;
    std::size_t index = 0;
    TurnDone turn;
  };
  class Worker;

  void Work(Worker& worker);
  void AddWorkers();
  // Whether a task may begin the next file: the window has room, and the file it follows has
  // ended; with the lock held.
  bool CanBegin() const;
  // Whether the turn waiting for m_wanted is to hear of it now; with the lock held.
  bool WakeWanted() const;

  platform::System& m_system;
  platform::TaskGroup m_tasks;
  const std::vector<std::string>* m_files = nullptr;
  std::function<void()> m_ready;

  std::mutex m_mutex;
  std::vector<Slot> m_slots;  // files[i] in m_slots[i % kAhead] once begun
  std::size_t m_taken = 0;    // the file being taken
  std::size_t m_begun = 0;    // files before it are begun
  std::size_t m_wanted = SIZE_MAX;
  bool m_beginning = false;
  unsigned m_converting = 0;  // files under way
  std::vector<std::unique_ptr<Worker>> m_workers;
  std::vector<Worker*> m_idle;
  bool m_inline = false;  // the pool has no thread: every file converts in its turn
  std::function<void(std::size_t, const FileResult&)> m_heard;  // `ended`
  std::vector<std::size_t> m_after;  // the file each waits for, when given
  std::vector<char> m_ended;         // with m_after: the files whose conversion has ended
  std::condition_variable m_endedChanged;
};

}  // namespace tidewell
