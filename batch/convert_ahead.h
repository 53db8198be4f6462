#pragma once

// Record files read and written ahead of their turn while a batch settles them one at a time.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/converter.h"
#include "platform/system.h"
#include "platform/work_pool.h"

namespace tidewell {

// Deals with the record files of a batch that settles one file at a time ahead of their turn, on
// a task of the pool for every core: each is read and its output written into a temporary, or
// under its own name where nothing stands there and no other file of the batch has to do with it
// (Converter::Prepare), so that its turn has only to ask, name and count, or to keep the name.
// Nothing of it shows: whatever a file's conversion shows, asks or counts still happens in its
// turn and in order, and a temporary or a name given ahead that no turn takes is removed.
//
// The tasks take the files a folder at a time, each in a folder of its own where they can: two
// threads creating and renaming names in one folder wait on each other in the kernel. They make
// the output folders they need; a folder made ahead that no turn reached is removed again when it
// is empty. Files larger than one read are written ahead too, while the record-file bytes of
// those waiting for their turn stay within a budget; a very large one, and one whose turn is
// near when a task gets to it, is left to its turn, which writes it on lanes of its own and shows
// its progress.
class ConvertAhead {
 public:
  explicit ConvertAhead(platform::System& system = platform::RealSystem());
  ConvertAhead(const ConvertAhead&) = delete;
  ConvertAhead& operator=(const ConvertAhead&) = delete;
  ~ConvertAhead();

  // Begins with files[from], files[from + 1]..., whose outputs go from the setup's source to its
  // destination as the batch's do, in the batch's format. The list must stay as it is until Stop.
  // `ready` is called, on a task's thread, once the file a Poll found in a task's hands is ready.
  void Start(const std::vector<std::string>& files, std::size_t from, const ConvertSetup& setup,
             const FormatFactory& format = TextFormatFactory(), std::function<void()> ready = {});
  // What was done ahead for files[index], without waiting: false while a task has the file in
  // hand (then `ready` is called once it is ready, and the next Poll of it gives it). True with
  // what was done, until the next Poll or Stop: null when the file is to be converted in full in
  // its turn. Files are taken in order.
  bool Poll(std::size_t index, PreparedFile*& prepared);
  // The same, waiting for the tasks while they are behind.
  PreparedFile* Take(std::size_t index);
  // Ends the work ahead (a file under way is given up at its next piece), waits for its tasks and
  // removes the temporaries, the names and the folders given ahead that no turn took.
  void Stop();

  // Files ahead of the one being taken, at most.
  static constexpr std::size_t kAhead = 4096;
  // Record-file bytes of the larger files written ahead and not yet taken, beyond which no task
  // begins another file; and the size beyond which a file is left to its turn.
  static constexpr std::uint64_t kLargeAheadBytes = 512ull << 20;
  static constexpr std::uint64_t kLargestAhead = kLargeAheadBytes / 4;
  // A larger file at most this many files after the one being taken is left to its turn.
  static constexpr std::size_t kNearTurn = 4;

 private:
  // A taken slot keeps its file until a task takes the slot for another: that task frees it.
  enum class SlotState { Open, Working, Ready, Taken };
  struct Slot {
    SlotState state = SlotState::Open;
    std::size_t index = 0;
    std::unique_ptr<PreparedFile> prepared;
  };
  // A task's converter and what it made ahead.
  class Worker;
  // Tasks come back once this many files wait for them.
  static constexpr std::size_t kWorthATask = 16;

  // A task of the pool: prepares files while there are any to prepare in the window.
  void Work(Worker& worker);
  // Gives the pool a task for each idle worker, when there is work for it.
  void AddWorkers();
  // Prepares files[index] in its slot, with the lock held but while preparing.
  void PrepareSlot(Worker& worker, std::unique_lock<std::mutex>& lock, std::size_t index);
  // files[index] is nobody's: no task has it, and its slot holds no file still to be taken.
  bool Workable(std::size_t index) const;
  // The next file for a task: the one a turn waits for, the next of its own folder, the first of
  // a folder no task is in, or else the first open one; false when there is none.
  bool NextOpen(const Worker& worker, std::size_t& index);
  std::size_t WindowEnd() const;
  // Removes the folders made ahead for files that no turn reached, where they are empty.
  void RemoveFoldersMadeAhead();

  platform::System& m_system;
  platform::TaskGroup m_tasks;
  const std::vector<std::string>* m_files = nullptr;
  std::function<void()> m_ready;
  // The files in runs of one folder each: the run of every file, and where each run begins (one
  // more, the list's end, after the last).
  std::vector<std::uint32_t> m_runOf;
  std::vector<std::size_t> m_runBegin;
  std::vector<std::uint16_t> m_inRun;  // the tasks working in each run

  std::mutex m_mutex;
  std::condition_variable m_toTaker;          // the file Take waits for is ready
  std::vector<Slot> m_slots;                  // files[i] in m_slots[i % kAhead]
  std::unique_ptr<PreparedFile> m_lastTaken;  // taken before a Stop
  std::size_t m_taken = 0;                    // the file being taken; the window begins there
  // Where the search for a file to prepare begins: none before it is open.
  std::size_t m_next = 0;
  std::size_t m_reached = 0;        // the files before it have been taken
  std::size_t m_wanted = SIZE_MAX;  // a turn waits for this file
  std::uint64_t m_largeAhead = 0;   // record-file bytes of larger files prepared, not taken
  bool m_stop = false;
  std::vector<std::unique_ptr<Worker>> m_workers;
  std::vector<Worker*> m_idle;  // workers without a task
  unsigned m_working = 0;       // tasks given and not ended
  bool m_inline = false;        // the pool has no thread: every file is converted in its turn
};

}  // namespace tidewell
