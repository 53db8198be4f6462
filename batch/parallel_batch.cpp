// Conversion threads that take the files from ranges of the list, and ask their questions through
// the thread that runs the batch.

#include "batch/parallel_batch.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <numeric>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "batch/messages.h"
#include "batch/sds_ahead.h"
#include "batch/sds_archive.h"
#include "batch/sds_plan.h"
#include "platform/path.h"
#include "platform/work_pool.h"

namespace tidewell {

namespace {

// A file's result with its place in the list.
using Indexed = std::pair<std::size_t, FileResult>;

// The results of files whose output another file of the list may still take from them, or
// whose output another may still take: a file written, kept, or refused for an output another
// file has, is held until every earlier file of its output folder has ended, since an earlier
// one of the same name has the output in the end (OutputClaims). Files of other output folders
// never share a name, so a result waits only for the files before it in its own folder.
class ResultOrder {
 public:
  // Orders the results of `files` going from source to destination, or none when the files end
  // in the list's order.
  void Start(const std::vector<std::string>& files, const ConvertSetup& setup, bool ordered,
             platform::System& system) {
    m_ordered = ordered;
    if (!ordered) return;
    std::unordered_map<std::string, std::uint32_t> byRelative;
    std::unordered_map<std::string, std::uint32_t> byFolder;
    m_groupOf.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
      const std::string relative = RelativeFolder(setup.source, files[i]);
      auto known = byRelative.find(relative);
      if (known == byRelative.end()) {
        const auto [group, added] = byFolder.try_emplace(
            FolderKey(setup.destination + platform::kSeparator + relative, system),
            static_cast<std::uint32_t>(m_groups.size()));
        if (added) m_groups.emplace_back();
        known = byRelative.emplace(relative, group->second).first;
      }
      m_groups[known->second].files.push_back(i);
      m_groupOf.push_back(known->second);
    }
    m_ended.assign(files.size(), false);
  }

  // The file at index has ended with result: released at once, or held; the results it held
  // back go to `released` too.
  void Ended(std::size_t index, FileResult result, std::vector<Indexed>& released) {
    const bool mayChange = result.outcome == Outcome::Converted ||
                           result.outcome == Outcome::Kept || result.cause == Cause::SameOutput;
    if (!m_ordered) {
      released.emplace_back(index, std::move(result));
      return;
    }
    m_ended[index] = true;
    Group& group = m_groups[m_groupOf[index]];
    while (group.next < group.files.size() && m_ended[group.files[group.next]]) ++group.next;
    const std::size_t first = FirstNotEnded(group);
    if (!mayChange || first > index) {
      released.emplace_back(index, std::move(result));
    } else {
      group.held.emplace(index, std::move(result));
    }
    while (!group.held.empty() && group.held.begin()->first < first) {
      released.emplace_back(group.held.begin()->first, std::move(group.held.begin()->second));
      group.held.erase(group.held.begin());
    }
  }

  // The batch is over: whatever is held is final.
  void ReleaseAll(std::vector<Indexed>& released) {
    for (Group& group : m_groups) {
      for (auto& [index, result] : group.held) released.emplace_back(index, std::move(result));
      group.held.clear();
    }
  }

 private:
  struct Group {
    std::vector<std::size_t> files;  // in the list's order
    std::size_t next = 0;            // files[next] is the first that has not ended
    std::map<std::size_t, FileResult> held;
  };
  // What names an output folder: the folder it is, where it is there already (a link to another
  // is that other), else its path in one case (a disk that ignores case takes both for one). Two
  // folders of one key only wait on each other's files.
  static std::string FolderKey(const std::string& folder, platform::System& system) {
    platform::FileId id;
    if (system.Identify(folder, id) == 0 && id.isFolder) {
      std::string key(1, '\n');  // no path holds one: the key of a folder that is there
      key.append(std::to_string(id.device)).append(1, ':').append(std::to_string(id.inode));
      return key;
    }
    std::string key = platform::LexicallyNormal(folder);
    for (char& letter : key) {
      if (letter >= 'A' && letter <= 'Z') letter = static_cast<char>(letter + 32);
    }
    return key;
  }
  static std::size_t FirstNotEnded(const Group& group) {
    return group.next < group.files.size() ? group.files[group.next] : SIZE_MAX;
  }

  bool m_ordered = false;
  std::vector<std::uint32_t> m_groupOf;
  std::vector<Group> m_groups;
  std::vector<bool> m_ended;
};

// SDS: the files of a unit after the one being merged that are packed ahead, at most.
constexpr std::size_t kPackedAhead = 16;

// The state the conversion threads share; every member below the mutex is guarded by it.
class Batch {
 public:
  Batch(ConverterState& state, BatchHost& host, const BatchOptions& options,
        platform::System& system)
      : m_state(state),
        m_host(host),
        m_options(options),
        m_system(system),
        m_format(MakeBatchFormat(options.format, state.szDestinationPath, options.sync, system)),
        m_answer(state.nOverwriteAnswer) {
    m_setup.source = state.szSourcePath;
    m_setup.destination = state.szDestinationPath;
    m_setup.keepExisting = options.keepExisting;
    m_setup.sync = options.sync;
  }

  BatchCounts Run();

 private:
  // The overwrite question on its way from a conversion thread to this one, and back.
  enum class Question { None, Asked, Asking };
  class Window;

  void Work(std::size_t lane);
  // The result of the file at index, its message shown; final results go to the host.
  void FileEnded(std::size_t index, FileResult result);
  // Makes the results final and counts them: a result whose output an earlier file took over is
  // that file's being not converted. With the batch's lock held.
  void Settle(std::vector<Indexed>& released);
  // Gives the final results to the host, with the host's lock held.
  void Tell(const std::vector<Indexed>& released);
  bool Next(std::size_t lane, std::size_t& index);
  // The order the files are taken in: the list's, or an SDS archive's plan by station and day.
  void Plan();
  // Asks the jobs' questions on this thread, and hears a stop, until every job has ended.
  void AskWhileWorking();
  // Gives the host the results still held, and the files no job reached as not reached.
  void EndResults();
  // SDS: has the next files of the lane's unit packed ahead.
  void OfferAhead(std::size_t lane);
  OverwriteAnswer Ask(const std::string& outputPath);

  ConverterState& m_state;
  BatchHost& m_host;
  const BatchOptions& m_options;
  platform::System& m_system;
  ConvertSetup m_setup;
  const BatchFormat m_format;
  std::mutex m_hostMutex;  // one host call at a time

  std::mutex m_mutex;
  std::condition_variable m_wake;
  // The files still to start, in units a conversion thread takes whole (a file each but for an
  // SDS archive, whose units are a station's days: sds_plan.h), and a range of units for each
  // conversion thread: neighbours in the list share a folder, and two threads in one folder
  // would wait on each other's renames.
  struct Range {
    std::size_t begin, end;
  };
  struct Lane {
    Range units;              // the units still to start
    Range files;              // the files of its unit under way still to start, in m_sequence
    std::size_t offered = 0;  // SDS: the files of its unit offered to pack ahead, up to here
    bool packAhead = false;   // SDS: its unit's files are new to the archive, as far as known
  };
  std::vector<std::size_t> m_sequence;    // the list's indexes, unit after unit
  std::vector<std::size_t> m_unitStarts;  // where each unit begins in m_sequence, and its end
  std::vector<Lane> m_lanes;
  bool m_stop = false;
  OverwriteAnswer m_answer;
  unsigned m_working = 0;
  bool m_inline = false;  // the pool has no thread: the jobs run on this one, one after another
  Question m_question = Question::None;
  std::string m_questionOutput;  // the output the question is about
  ResultOrder m_order;
  BatchCounts m_counts;
  std::unique_ptr<SdsAhead> m_ahead;  // SDS: the files packed ahead
};

// A conversion's window: the question goes to the batch, progress to the host.
class Batch::Window : public ConversionEvents {
 public:
  explicit Window(Batch& batch) : m_batch(batch) {}
  // The file under way, before its conversion begins.
  void SetFile(const std::string& path) { m_file = &path; }
  void OutputFolder(const std::string&) override {}
  bool AskOverwrite(const std::string& outputPath) override {
    return m_batch.Ask(outputPath) == OverwriteAnswer::Yes;
  }
  void ReportProgress(std::uint64_t recordsDone, std::uint64_t recordsTotal) override {
    // The end of a file shows as its FileEnded.
    if (recordsDone >= recordsTotal) return;
    std::lock_guard lock(m_batch.m_hostMutex);
    m_batch.m_host.FileProgress(*m_file, recordsDone, recordsTotal);
  }

 private:
  Batch& m_batch;
  const std::string* m_file = nullptr;
};

OverwriteAnswer Batch::Ask(const std::string& outputPath) {
  if (m_inline) {
    if (OverwritePolicy::BatchAsksHost(m_answer)) {
      m_answer = OverwritePolicy::Reply(m_host.AskOverwrite(outputPath));
    }
    if (OverwritePolicy::EndsBatch(m_answer)) m_stop = true;
    return m_answer;
  }
  std::unique_lock lock(m_mutex);
  m_wake.wait(lock, [&] { return m_question == Question::None; });
  // Answered meanwhile for every file: Yes replaces, No keeps.
  if (!OverwritePolicy::BatchAsksHost(m_answer)) return m_answer;
  m_questionOutput = outputPath;
  m_question = Question::Asked;
  m_wake.notify_all();
  // Run() asks, sets the answer and the stop, and lets the next question come.
  m_wake.wait(lock, [&] { return m_question == Question::None; });
  return m_answer;
}

bool Batch::Next(std::size_t lane, std::size_t& index) {
  Lane& own = m_lanes[lane];
  if (own.files.begin == own.files.end) {
    if (own.units.begin == own.units.end) {
      // Its own range done, a thread takes the far half of the largest range left.
      Range* largest = &own.units;
      for (Lane& other : m_lanes) {
        if (other.units.end - other.units.begin > largest->end - largest->begin) {
          largest = &other.units;
        }
      }
      if (largest->begin == largest->end) return false;
      const std::size_t middle = largest->begin + (largest->end - largest->begin) / 2;
      own.units = {middle, largest->end};
      largest->end = middle;
    }
    const std::size_t unit = own.units.begin++;
    own.files = {m_unitStarts[unit], m_unitStarts[unit + 1]};
    own.offered = own.files.begin;
    own.packAhead = false;
  }
  index = m_sequence[own.files.begin++];
  return true;
}

void Batch::Work(std::size_t lane) {
  Window window(*this);
  Converter converter(window, m_system);
  converter.SetBatch(m_setup, m_format.factory);
  const std::vector<std::string>& files = m_state.vecFiles;
  for (;;) {
    std::size_t index = 0;
    FileTurn turn;
    {
      std::unique_lock lock(m_mutex);
      // No file starts while the question waits for its answer: a No starts none.
      m_wake.wait(lock, [&] { return m_question == Question::None || m_stop; });
      if (m_host.StopAsked()) m_stop = true;
      if (m_stop || !Next(lane, index)) break;
      const Range& unit = m_lanes[lane].files;
      turn = {index, m_answer, unit.begin < unit.end};
      // Shown before a stop can come between: a file is under way once its line is out.
      std::lock_guard hostLock(m_hostMutex);
      m_host.FileStarted(files[index]);
    }
    window.SetFile(files[index]);
    FileResult result = Described(converter.ConvertFile(files[index], turn));
    // The files of a unit are packed ahead once one of them was new to the archive, as the others
    // likely are too; while they are found there already, packing them ahead is in vain.
    if (result.outcome == Outcome::Converted && result.records > 0) {
      std::lock_guard lock(m_mutex);
      m_lanes[lane].packAhead = result.bytes > 0;
    }
    OfferAhead(lane);
    FileEnded(index, std::move(result));
  }
  std::lock_guard lock(m_mutex);
  --m_working;
  m_wake.notify_all();
}

void Batch::OfferAhead(std::size_t lane) {
  if (m_ahead == nullptr) return;
  std::size_t from = 0, to = 0;
  {
    std::lock_guard lock(m_mutex);
    Lane& own = m_lanes[lane];
    if (!own.packAhead) return;
    from = std::max(own.offered, own.files.begin);
    to = std::min(own.files.end, own.files.begin + kPackedAhead);
  }
  // Only this lane moves its own mark; a file refused for memory is offered again next time.
  std::size_t at = from;
  while (at < to && m_ahead->Offer(m_state.vecFiles[m_sequence[at]])) ++at;
  std::lock_guard lock(m_mutex);
  m_lanes[lane].offered = at;
}

void Batch::FileEnded(std::size_t index, FileResult result) {
  // A shared name's message names the file that has the output in the end: told with the
  // result.
  std::optional<Problem> problem;
  if (result.problem && result.cause != Cause::SameOutput) problem = result.problem;
  const std::string source = result.source;
  std::vector<Indexed> released;
  bool held = false;
  {
    std::lock_guard lock(m_mutex);
    ++m_counts.handled;
    // A failing destination would fail the files after this one as well; a No ends the batch.
    if (result.outcome == Outcome::WriteError || result.cause == Cause::OverwriteRefused) {
      m_stop = true;
    }
    m_order.Ended(index, std::move(result), released);
    held = std::none_of(released.begin(), released.end(),
                        [&](const Indexed& ended) { return ended.first == index; });
    Settle(released);
  }
  std::lock_guard lock(m_hostMutex);
  if (problem) m_host.ReportProblem(*problem);
  // Its end moves the bar now, when its result waits for the files before it.
  if (held) m_host.FileDone(source);
  Tell(released);
}

// The result of a file whose output an earlier file of the list has instead.
FileResult GaveWay(FileResult result, const OutputClaims::Claimed& first) {
  const std::size_t cut = platform::LastSeparator(result.output) + 1;
  const std::size_t heldCut = platform::LastSeparator(first.heldOutput) + 1;
  const std::string shown =
      first.heldOutput.compare(heldCut, std::string::npos, result.output, cut) == 0
          ? result.output
          : result.output.substr(0, cut) + first.heldOutput.substr(heldCut);
  FileResult lost = Ended({.cause = Cause::SameOutput,
                           .recordFile = result.source,
                           .outputPath = shown,
                           .firstRecordFile = first.firstRecordFile,
                           .firstKept = first.firstKept});
  lost.source = result.source;
  lost.output = result.output;
  lost.tailBytes = result.tailBytes;
  return Described(std::move(lost));
}

void Batch::Settle(std::vector<Indexed>& released) {
  for (auto& [index, result] : released) {
    const bool held = result.outcome == Outcome::Converted || result.outcome == Outcome::Kept;
    if (const std::optional<OutputClaims::Claimed> first =
            held ? m_setup.claims->GivenWay(index) : std::nullopt) {
      // As if it had come after that file: not converted, the output being that file's.
      result = GaveWay(std::move(result), *first);
    } else if (result.cause == Cause::SameOutput && result.problem) {
      // Named after the file that has the output in the end, as the list's order gives it.
      const std::optional<OutputClaims::Claimed> owner = m_setup.claims->Owner(result.output);
      if (owner && owner->firstRecordFile != result.problem->firstRecordFile) {
        result.problem->firstRecordFile = owner->firstRecordFile;
        result.problem->firstKept = owner->firstKept;
        result = Described(std::move(result));
      }
    }
    m_counts.converted += result.outcome == Outcome::Converted;
    m_counts.kept += result.outcome == Outcome::Kept;
  }
}

void Batch::Tell(const std::vector<Indexed>& released) {
  for (const auto& [index, result] : released) {
    if (result.cause == Cause::SameOutput && result.problem) m_host.ReportProblem(*result.problem);
    m_host.FileEnded(result);
  }
}

void Batch::Plan() {
  const std::size_t total = m_state.vecFiles.size();
  if (m_format.archive != nullptr) {
    SdsPlan plan = PlanSdsBatch(m_state.vecFiles, m_format.archive->Options(), m_system);
    m_sequence = std::move(plan.order);
    m_unitStarts = std::move(plan.unitStarts);
    m_ahead = std::make_unique<SdsAhead>(*m_format.archive);
    m_format.archive->PackAhead(m_ahead.get());
  } else {
    m_sequence.resize(total);
    m_unitStarts.resize(total + 1);
    std::iota(m_sequence.begin(), m_sequence.end(), std::size_t{0});
    std::iota(m_unitStarts.begin(), m_unitStarts.end(), std::size_t{0});
  }
}

void Batch::AskWhileWorking() {
  std::unique_lock lock(m_mutex);
  while (m_working > 0 && !m_inline) {
    if (m_question == Question::Asked) {
      m_question = Question::Asking;
      const std::string outputPath = m_questionOutput;
      lock.unlock();
      const bool yes = m_host.AskOverwrite(outputPath);
      lock.lock();
      m_answer = OverwritePolicy::Reply(yes);
      if (OverwritePolicy::EndsBatch(m_answer)) m_stop = true;
      m_question = Question::None;
      m_wake.notify_all();
      continue;
    }
    m_wake.wait_for(lock, std::chrono::milliseconds(50));
    if (!m_stop && m_host.StopAsked()) m_stop = true;
  }
}

void Batch::EndResults() {
  std::vector<Indexed> released;
  {
    std::lock_guard lock(m_mutex);
    m_order.ReleaseAll(released);
    Settle(released);
  }
  {
    std::lock_guard lock(m_hostMutex);
    Tell(released);
  }
  for (const Lane& lane : m_lanes) {
    const std::size_t unitsFrom = m_unitStarts[lane.units.begin];
    const std::size_t unitsTo = m_unitStarts[lane.units.end];
    for (const Range& left : {lane.files, Range{unitsFrom, unitsTo}}) {
      for (std::size_t at = left.begin; at < left.end; ++at) {
        FileResult notReached;
        notReached.source = m_state.vecFiles[m_sequence[at]];
        m_host.FileEnded(notReached);
      }
    }
  }
}

BatchCounts Batch::Run() {
  const std::size_t total = m_state.vecFiles.size();
  m_setup.claims->Clear();  // a new batch
  const unsigned jobs =
      static_cast<unsigned>(std::clamp<std::size_t>(total, 1, std::max(1u, m_options.jobs)));
  Plan();
  {
    std::lock_guard lock(m_mutex);
    m_working = jobs;
    const std::size_t units = m_unitStarts.size() - 1;
    for (std::size_t lane = 0; lane < jobs; ++lane) {
      m_lanes.push_back({{units * lane / jobs, units * (lane + 1) / jobs}, {0, 0}});
    }
    m_order.Start(m_state.vecFiles, m_setup, jobs > 1 && m_format.archive == nullptr, m_system);
  }
  // Each job is a task of the pool, which has a worker for every job asked for. This thread asks
  // the questions while the jobs run, and the pool's workers leave the terminal's signals to it.
  platform::WorkPool& pool = platform::WorkPool::Shared();
  pool.Grow(jobs);
  platform::TaskGroup group(pool);
  m_inline = pool.Workers() == 0;
  for (unsigned i = 0; i < jobs; ++i) group.Run([this, i] { Work(i); });
  AskWhileWorking();
  // With no thread to be had, the jobs run here, one after the other, and ask for themselves.
  group.Wait();
  if (m_ahead != nullptr) {
    m_format.archive->PackAhead(nullptr);
    m_ahead.reset();
  }
  EndResults();
  m_state.nOverwriteAnswer = m_answer;
  m_state.nFilesConverted = static_cast<int>(m_counts.converted);
  m_state.nFilesProcessed = static_cast<int>(m_counts.handled);
  m_state.bStop = m_stop;
  return m_counts;
}

}  // namespace

void BatchHost::ReportProblem(const Problem& problem) {
  Message(ProblemText(problem));
}

BatchCounts RunParallelBatch(ConverterState& state, BatchHost& host, const BatchOptions& options,
                             platform::System& system) {
  Batch batch(state, host, options, system);
  return batch.Run();
}

}  // namespace tidewell
