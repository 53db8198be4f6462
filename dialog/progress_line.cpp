/*
 * Turns a batch's counters and clock readings into the sentences shown for it. The free functions
 * only format the numbers handed to them; ProgressLine holds those numbers between calls. Begin
 * sets the starting time that every later elapsed time is measured from. Bytes of the file under
 * way are kept apart from the sum of ended files, so that FileEnded can replace a running count
 * with the final one. Text notes when it was called, and Due measures from that moment.
 */
#include "dialog/progress_line.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/system.h"

namespace tidewell {

namespace {

constexpr std::chrono::milliseconds kRefresh(250);
// Below this the rate says more about the clock than about the disk.
constexpr std::chrono::milliseconds kLeastForRate(10);
constexpr std::chrono::seconds kLeastForEstimate(1);

std::string Rate(std::uint64_t bytes, std::chrono::duration<double> elapsed) {
  // Empty rather than "0 MB/s", so callers append the result unconditionally; the floor also keeps
  // the division below away from zero.
  if (bytes == 0 || elapsed < kLeastForRate) return {};
  const double rate = static_cast<double>(bytes) / elapsed.count() / 1e6;
  // A tenth of a megabyte a second, or a hundredth below one.
  char text[48];
  std::snprintf(text, sizeof text, rate < 1 ? ", %.2f MB/s" : ", %.1f MB/s", rate);
  return text;
}

std::string Files(std::size_t done, std::size_t files) {
  return std::to_string(done) + " of " + std::to_string(files) + " file(s)";
}

}  // namespace

std::string DurationText(std::chrono::duration<double> duration) {
  const double seconds = std::max(0.0, duration.count());
  char text[32];
  // The limits sit where rounding would tip over: 0.9996 s would print as "1000 ms" and so goes on
  // to "1.0 s", and 59.96 s would print as "60.0 s" and so becomes "1:00".
  if (seconds < 0.9995) {
    std::snprintf(text, sizeof text, "%d ms", static_cast<int>(std::lround(seconds * 1000)));
    return text;
  }
  if (seconds < 59.95) {
    std::snprintf(text, sizeof text, "%.1f s", seconds);
    return text;
  }
  const auto whole = static_cast<long long>(std::lround(seconds));
  if (whole < 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60,
                  whole % 60);
  }
  return text;
}

std::string RunningText(std::size_t done, std::size_t files, double shareOfFileUnderWay,
                        std::uint64_t bytesRead, std::chrono::duration<double> elapsed) {
  std::string text = Files(done, files) + " done" + Rate(bytesRead, elapsed);
  // Each file weighs the same, whatever its size. With 2 of 8 files done and the third half read,
  // the share is 2.5 / 8 = 0.3125; after 10 s that leaves 10 * 0.6875 / 0.3125 = 22 s.
  const double share =
      files == 0 ? 0
                 : (static_cast<double>(done) + shareOfFileUnderWay) / static_cast<double>(files);
  if (share > 0 && share < 1 && elapsed >= kLeastForEstimate) {
    const std::chrono::duration<double> left(elapsed.count() * (1 - share) / share);
    // Whole seconds, rounded up, below a minute: a tenth of a second is not what an estimate knows.
    text += ", about " +
            (left.count() < 59.5
                 ? std::to_string(static_cast<long long>(std::ceil(left.count()))) + " s"
                 : DurationText(left)) +
            " left";
  }
  return text;
}

std::string EndedText(std::size_t done, std::size_t files, bool stopped, std::uint64_t bytesRead,
                      std::chrono::duration<double> elapsed) {
  if (stopped) return "Stopped after " + Files(done, files) + Rate(bytesRead, elapsed);
  return Files(done, files) + " done" + Rate(bytesRead, elapsed) + ", in " + DurationText(elapsed);
}

std::string NotAFolderText(const std::string& source, int error) {
  if (error < 0) return "Nothing to convert: " + source + ": " + platform::ErrorText(error);
  return "Nothing to convert: " + source + " is not a folder";
}

std::string NothingFoundText(const std::string& source) {
  return "Nothing to convert: no record file in " + source + " or below it";
}

void ProgressLine::Begin(std::size_t files) {
  m_begun = m_clock();
  // Counts as shown now, so the first refresh falls due a full kRefresh after the start.
  m_shown = m_begun;
  m_files = files;
  m_done = 0;
  m_bytes = 0;
  m_fileBytes = 0;
  m_share = 0;
}

void ProgressLine::FileEnded(std::uint64_t bytesRead) {
  ++m_done;
  m_bytes += bytesRead;
  m_fileBytes = 0;
  m_share = 0;
}

void ProgressLine::FileProgress(double share, std::uint64_t bytesRead) {
  m_share = share;
  // Replaces the earlier value: the count is the file's running total, which Text adds to m_bytes.
  m_fileBytes = bytesRead;
}

bool ProgressLine::Due() const {
  return m_clock() - m_shown >= kRefresh;
}

std::string ProgressLine::Text() {
  m_shown = m_clock();
  return RunningText(m_done, m_files, m_share, m_bytes + m_fileBytes, Elapsed());
}

std::string ProgressLine::EndText(bool stopped) const {
  return EndedText(m_done, m_files, stopped, m_bytes, Elapsed());
}

std::chrono::duration<double> ProgressLine::Elapsed() const {
  return m_clock() - m_begun;
}

}  // namespace tidewell
