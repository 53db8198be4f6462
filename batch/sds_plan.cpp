// A batch's record files by station and day: read from their headers on the pool, joined into
// units where files cross midnight, in time order within each unit.

#include "batch/sds_plan.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <map>
#include <numeric>
#include <utility>

#include "engine/mseed_output.h"
#include "engine/record_reader.h"
#include "engine/stamp_time.h"
#include "platform/work_pool.h"

namespace tidewell {

namespace {

// Runs `each` for every index below count, on the pool.
void ForEachOnPool(std::size_t count, const std::function<void(std::size_t)>& each) {
  // The lanes claim batches of 64 indexes from one shared counter, so a slow file holds up its own
  // lane and not the rest. 200 files give 200 / 64 = 3 lanes, and the batch claimed at 192 stops
  // at 200. Calls for different indexes run at the same time, so `each` may write only what
  // belongs to its own index.
  constexpr std::size_t kBatch = 64;
  std::atomic<std::size_t> next{0};
  const unsigned lanes = static_cast<unsigned>(std::clamp<std::size_t>(
      count / kBatch, 1, std::max(1u, platform::WorkPool::Shared().Threads())));
  platform::RunLanes(lanes, [&](unsigned) {
    for (std::size_t first; (first = next.fetch_add(kBatch)) < count;) {
      for (std::size_t i = first; i < std::min(count, first + kBatch); ++i) each(i);
    }
  });
}

// What the plan knows of a file that gives miniSEED.
struct Timed {
  std::size_t index = 0;  // in the list
  std::string station;
  std::int64_t start = 0, end = 0;  // its first and last sample
};

// The disjoint sets of station days that files join.
class Days {
 public:
  std::size_t Of(const std::string& station, std::int64_t day) {
    // A new station day takes the next free index and starts as its own root.
    const auto [it, added] = m_ids.try_emplace({station, day}, m_parent.size());
    if (added) m_parent.push_back(m_parent.size());
    return it->second;
  }
  // Shortens the path as it climbs by pointing the entries it passes at their grandparents. In a
  // chain 3, 2, 1, 0, a call with 3 points 3 at 1, moves on to 1 and returns 0.
  std::size_t Root(std::size_t day) {
    while (m_parent[day] != day) day = m_parent[day] = m_parent[m_parent[day]];
    return day;
  }
  void Join(std::size_t a, std::size_t b) { m_parent[Root(a)] = Root(b); }

 private:
  std::map<std::pair<std::string, std::int64_t>, std::size_t> m_ids;
  std::vector<std::size_t> m_parent;
};

std::int64_t DayOf(std::int64_t micros) {
  // Rounds down for negative times too, where plain division would put -1 into day 0: here -1
  // gives -(0 / day) - 1 = -1.
  return micros >= 0 ? micros / kDayMicroseconds : -((-micros - 1) / kDayMicroseconds) - 1;
}

// The files of one unit: in time order, but a run of files whose times overlap in the list's
// order.
void OrderUnit(std::vector<const Timed*>& files, double rate, std::vector<std::size_t>& order) {
  std::sort(files.begin(), files.end(), [](const Timed* a, const Timed* b) {
    return a->start != b->start ? a->start < b->start : a->index < b->index;
  });
  // At 100 Hz this is 5000 microseconds: a file that starts no later than that after the run's end
  // still counts as overlapping.
  const auto halfPeriod = static_cast<std::int64_t>(0.5e6 / rate);
  for (std::size_t first = 0; first < files.size();) {
    std::size_t last = first + 1;
    for (std::int64_t end = files[first]->end;
         last < files.size() && files[last]->start <= end + halfPeriod; ++last) {
      // The furthest end so far counts, not the last file's. After files of 0 to 100 s and 10 to
      // 20 s, one that starts at 50 s still belongs to the run.
      end = std::max(end, files[last]->end);
    }
    std::vector<std::size_t> overlapping;
    for (std::size_t i = first; i < last; ++i) overlapping.push_back(files[i]->index);
    std::sort(overlapping.begin(), overlapping.end());
    order.insert(order.end(), overlapping.begin(), overlapping.end());
    first = last;
  }
}

}  // namespace

SdsPlan PlanSdsBatch(const std::vector<std::string>& files, const MseedOptions& options,
                     platform::System& system) {
  const double rate = options.sampleRate;
  std::vector<Timed> timed(files.size());
  // Not vector<bool>, whose neighbouring elements share storage: the pool's threads write
  // different elements at once.
  std::vector<char> admitted(files.size(), 0);
  ForEachOnPool(files.size(), [&](std::size_t i) {
    RecordFileFacts facts;
    MseedTimeline timeline;
    if (ReadRecordFile(files[i], facts, system) != 0 || !facts.IsRecordFile() ||
        facts.wholeRecords == 0 || AdmitMseed(options, facts, timeline)) {
      return;
    }
    // The last sample lies one period less than the record count after the start: 1000 records at
    // 100 Hz end 9.99 s on. Files with no whole record were turned away above, so the count is at
    // least 1.
    const auto last = static_cast<double>(facts.wholeRecords - 1);
    timed[i] = {i, timeline.traces[0].station, timeline.start,
                timeline.start + std::llround(last * 1e6 / rate)};
    admitted[i] = 1;
  });
  Days days;
  std::vector<std::size_t> dayOf(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!admitted[i]) continue;
    const Timed& file = timed[i];
    dayOf[i] = days.Of(file.station, DayOf(file.start));
    // A file from 23:50 to 00:10 joins its two days, and through them the station's other files on
    // either day. A file within one day skips the loop.
    for (std::int64_t day = DayOf(file.start) + 1; day <= DayOf(file.end); ++day) {
      days.Join(days.Of(file.station, day), dayOf[i]);
    }
  }
  // Units in the order of their first file in the list.
  std::map<std::size_t, std::size_t> unitOfRoot;
  std::vector<std::vector<const Timed*>> units;
  std::vector<std::size_t> alone;  // the unit of a file that gives no miniSEED
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!admitted[i]) {
      // An empty unit stands for a file of its own. The empty units and `alone` grow in step, so
      // the loop below pairs them by order alone.
      units.emplace_back();
      alone.push_back(i);
      continue;
    }
    // Roots are final only once every join is made, which is why this is a second pass over the
    // files.
    const auto [it, added] = unitOfRoot.try_emplace(days.Root(dayOf[i]), units.size());
    if (added) units.emplace_back();
    units[it->second].push_back(&timed[i]);
  }
  SdsPlan plan;
  plan.order.reserve(files.size());
  std::size_t nextAlone = 0;
  for (std::vector<const Timed*>& unit : units) {
    plan.unitStarts.push_back(plan.order.size());
    if (unit.empty()) {
      plan.order.push_back(alone[nextAlone++]);
    } else {
      OrderUnit(unit, rate, plan.order);
    }
  }
  // The closing entry lets unit u be read as unitStarts[u] up to unitStarts[u + 1], the last one
  // included. An empty list gives just {0}, which is no units.
  plan.unitStarts.push_back(plan.order.size());
  return plan;
}

// Units {A, B, C} and {D, E} give the order A, D, B, E, C, with `after` SIZE_MAX, SIZE_MAX, 0, 1,
// 2: positions in the new order, not in the list. The plan must carry its closing entry, as the
// unit count is taken from it.
SdsTurns InterleaveUnits(const SdsPlan& plan) {
  const std::size_t units = plan.unitStarts.size() - 1;
  std::vector<std::size_t> at(units, SIZE_MAX);  // each unit's file placed last, in `order`
  SdsTurns turns;
  turns.units = units;
  turns.order.reserve(plan.order.size());
  turns.after.reserve(plan.order.size());
  for (std::size_t rank = 0; turns.order.size() < plan.order.size(); ++rank) {
    for (std::size_t unit = 0; unit < units; ++unit) {
      const std::size_t file = plan.unitStarts[unit] + rank;
      if (file >= plan.unitStarts[unit + 1]) continue;
      turns.after.push_back(at[unit]);
      at[unit] = turns.order.size();
      turns.order.push_back(plan.order[file]);
    }
  }
  return turns;
}

void KeepSdsShard(std::vector<std::string>& files, const std::string& source, const Shard& shard,
                  platform::System& system) {
  if (shard.count <= 1) return;
  std::vector<char> keep(files.size(), 0);
  ForEachOnPool(files.size(), [&](std::size_t i) {
    RecordFileFacts facts;
    const bool station = ReadRecordFile(files[i], facts, system) == 0 && facts.IsRecordFile() &&
                         IsSeedCode(facts.station, kStationCodeLength);
    // A file whose header can't be read, or whose code is no SEED code, still falls to one share,
    // by its path.
    keep[i] = InShard(
        station ? UpperCaseCode(facts.station) : std::string(RelativePath(source, files[i])),
        shard);
  });
  std::vector<std::string> kept;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (keep[i]) kept.push_back(std::move(files[i]));
  }
  files = std::move(kept);
}

}  // namespace tidewell
