#pragma once

// Small record files read and written ahead of their turn while a batch converts one at a time.

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/converter.h"
#include "platform/system.h"
#include "platform/work_pool.h"

namespace tidewell {

// Deals with the small record files of a batch that converts one file at a time ahead of their
// turn, on the pool's workers: each is read and its text written into a temporary file
// (Converter::Prepare), so that its turn has only to ask, name and count. Nothing of it shows:
// whatever a file's conversion shows, asks or counts still happens in its turn and in order, and a
// temporary that no turn takes is removed.
//
// The taker (the thread whose turns settle the files) prepares the files of its own output folder
// when it finds them not yet done; the pool's tasks prepare those of the folders after it, making
// such a folder when it is missing. The two never create and rename names in one folder at once:
// the kernel serialises that on the folder, and one thread waiting on the other there costs more
// than it saves. A folder made ahead that no turn reached is removed again when it is empty.
class ConvertAhead {
 public:
  explicit ConvertAhead(platform::System& system = platform::RealSystem());
  ConvertAhead(const ConvertAhead&) = delete;
  ConvertAhead& operator=(const ConvertAhead&) = delete;
  ~ConvertAhead();

  // Begins with files[from], files[from + 1]..., whose outputs go from the setup's source to its
  // destination as the batch's do, in the batch's format. The list must stay as it is until Stop.
  void Start(const std::vector<std::string>& files, std::size_t from, const ConvertSetup& setup,
             const FormatFactory& format = TextFormatFactory());
  // What was done ahead for files[index], until the next Take or Stop: null when the file is to
  // be converted in full in its turn. Waits for the threads when they are behind. Files are taken
  // in order.
  PreparedFile* Take(std::size_t index);
  // Ends the work ahead, waits for its threads and removes the temporaries nobody took.
  void Stop();

 private:
  // A taken slot keeps its file until a thread takes the slot for another: closing the files is
  // that thread's work.
  // A file prepared while its output folder was missing is tried again (Retry) once a turn has
  // made a folder.
  enum class SlotState { Open, Working, Ready, Taken, Retry };
  struct Slot {
    SlotState state = SlotState::Open;
    std::size_t index = 0;
    std::unique_ptr<PreparedFile> prepared;
  };
  // A conversion thread's own: the converter writes nothing of the batch's state.
  class Worker;
  // How far ahead files are prepared: a folder or more, and no more files held open than that.
  static constexpr std::size_t kAhead = 256;
  // Tasks come back once this many files wait for them.
  static constexpr std::size_t kWorthATask = 16;

  // A task of the pool: prepares files while there are any to prepare in the window.
  void Work();
  // Gives the pool another task while fewer than m_maxWorkers run.
  void AddWorker();
  // Prepares files[index] in its slot, with the lock held but while preparing. A task (`ahead`)
  // makes the output folder when it is missing.
  void PrepareSlot(Worker& worker, std::unique_lock<std::mutex>& lock, std::size_t index,
                   bool ahead);
  // files[index] is nobody's and, for a task (`ahead`), outside the folder of the file being taken.
  bool Workable(std::size_t index, bool ahead) const;
  // The first file in the window that nobody works on; false when there is none. For a task
  // (`ahead`), the first outside the output folder of the file being taken.
  bool NextOpen(std::size_t& index, bool ahead);
  // How many files in the window wait for a task.
  std::size_t OpenAhead();
  // Where the files after the one being taken leave its folder, within the window.
  std::size_t TakersFolderEnd();
  // Removes the folders made ahead for files that no turn reached, where they are empty.
  void RemoveFoldersMadeAhead();

  platform::System& m_system;
  std::unique_ptr<Worker> m_takersWorker;
  unsigned m_maxWorkers = 1;
  platform::TaskGroup m_tasks;
  const std::vector<std::string>* m_files = nullptr;

  std::mutex m_mutex;
  std::condition_variable m_toTaker;          // a file is ready
  Slot m_slots[kAhead];                       // files[i] in m_slots[i % kAhead]
  std::unique_ptr<PreparedFile> m_lastTaken;  // taken before a Stop
  std::size_t m_taken = 0;                    // the file being taken; the window begins there
  // Where the search for a file to prepare begins: none before it is left to prepare, but for
  // the files given up for another try, which move it back.
  std::size_t m_next = 0;
  std::size_t m_folderEnd = 0;  // TakersFolderEnd's last answer
  std::size_t m_reached = 0;    // the files before it have been taken
  bool m_stop = false;
  bool m_retryFolders = false;  // the last file taken had no output folder; its turn makes it
  // The converters of the tasks that run, and of those to come.
  std::vector<std::unique_ptr<Worker>> m_idleWorkers;
  unsigned m_working = 0;  // tasks given and not ended
  bool m_takerWaiting = false;
};

}  // namespace tidewell
