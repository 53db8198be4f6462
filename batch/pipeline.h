#pragma once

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

// What a pipeline writes ahead, and with how many tasks.
struct PipelineOptions {
  unsigned workers = 1;          // tasks of the work pool writing at once
  bool keepExisting = false;     // an existing output is kept in its turn: nothing to write for it
  bool replaceExisting = false;  // a Yes to the overwrite question stands from the start
  // Large files are written ahead too; a host whose thread must never wait for a file's text
  // leaves them to their turn (Take then gives them examined but not written).
  bool large = true;
};

// The way every file of a batch is converted. Each file is examined and its text written into a
// hidden temporary ahead of its turn, by tasks of the work pool (Converter::Prepare): silent, on
// any thread. The host takes the files in list order (Take) and settles each on its own thread
// with its own converter (Converter::ConvertFile(PreparedFile&)): the overwrite question, the
// claim on the name, the rename, the count and the messages. Small files are written up to kAhead
// files ahead, large ones kLargeAhead files ahead, so that temporaries never pile up on the disk;
// a large file whose output exists waits for its turn's question before it is written, so a No
// costs no conversion. A temporary that no turn takes is removed.
class Pipeline {
 public:
  static constexpr std::size_t kAhead = 64;
  static constexpr std::size_t kLargeAhead = 2;

  explicit Pipeline(platform::System& system = platform::RealSystem());
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;
  ~Pipeline();

  // Begins with files[from], files[from + 1]..., whose outputs go from source to destination as
  // the batch's do. The list must stay as it is until Stop.
  void Start(const std::vector<std::string>& files, std::size_t from, const std::string& source,
             const std::string& destination, const PipelineOptions& options = {});
  // What was done ahead for files[index], until the next Take or Stop: null when the file is to
  // be converted in full in its turn. Waits for the workers when they are behind, writing small
  // files itself meanwhile; while a worker writes files[index], calls `waiting` about ten times a
  // second with the records written so far and all of them. Files are taken in order.
  PreparedFile* Take(
      std::size_t index,
      const std::function<void(std::uint64_t done, std::uint64_t total)>& waiting = {});
  // A Yes to the overwrite question now stands: large files whose outputs exist are written ahead
  // from now on.
  void ReplaceExisting();
  // The texts being written stop at their next chunk, and none is begun: for a host that closes.
  void Abandon();
  // Ends the work ahead, waits for its tasks and removes the temporaries nobody took.
  void Stop();

 private:
  // A taken slot keeps its file until a task takes the slot for another: closing the files is
  // that task's work. A file not written for a reason its turn takes away (a missing folder that
  // a turn made, a large file's turn come near, a Yes given) is tried again (Retry).
  enum class SlotState { Open, Working, Ready, Taken, Retry };
  struct Slot {
    SlotState state = SlotState::Open;
    std::size_t index = 0;
    std::unique_ptr<PreparedFile> prepared;
  };
  // A task's own converter: it writes nothing of the batch's state.
  class Worker;

  // A task of the pool: prepares files while there are any to prepare in the window.
  void Work();
  // Gives the pool another task while fewer than the workers asked for run.
  void AddWorker();
  // Prepares files[index] in its slot, with the lock held but while preparing; a large file only
  // when mayWriteLarge.
  void PrepareSlot(Worker& worker, std::unique_lock<std::mutex>& lock, std::size_t index,
                   bool mayWriteLarge);
  // The first file in the window that nobody works on; false when there is none. The taker
  // leaves large files to write to the workers.
  bool NextOpen(std::size_t& index, bool forTaker = false);
  // Whether files[index], ready in `slot`, is to be tried again: its turn is near or a Yes now
  // stands, or (folders) its output folder was missing and a turn has made one.
  bool WorthAnotherTry(const Slot& slot, std::size_t index, bool folders) const;
  void Retry(std::size_t index);
  // Marks for another try the files of the window that the turns since have made writable.
  void RetryReady();

  platform::System& m_system;
  std::unique_ptr<Worker> m_takersWorker;
  unsigned m_maxWorkers = 1;
  platform::TaskGroup m_tasks;
  const std::vector<std::string>* m_files = nullptr;

  // The lock of everything below. Taken before the work pool's own locks, never after them.
  std::mutex m_mutex;
  std::condition_variable m_toTaker;          // a file is ready
  Slot m_slots[kAhead];                       // files[i] in m_slots[i % kAhead]
  std::unique_ptr<PreparedFile> m_lastTaken;  // taken before a Stop
  std::size_t m_taken = 0;                    // the file being taken; the window begins there
  // Where the search for a file to prepare begins: none before it is left to prepare, but for
  // the files given up for another try, which move it back.
  std::size_t m_next = 0;
  bool m_stop = false;
  bool m_retryFolders = false;  // the last file taken had no output folder; its turn makes it
  PipelineOptions m_options;
  // The converters of the tasks that run, and of those to come.
  std::vector<std::unique_ptr<Worker>> m_idleWorkers;
  std::vector<Worker*> m_allWorkers;
  unsigned m_working = 0;  // tasks given and not ended
  bool m_takerWaiting = false;
};

}  // namespace tidewell
