#pragma once

// The line below the dialog's buttons: while a batch runs, the files done of all of them, the
// rate at which record files are read and the time left; at its end, how it ended; and when Start
// finds nothing to convert, why.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace tidewell {

using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

// A duration as the line says it: "27 ms" below a second, "4.2 s" below a minute, else "3:05" or
// "1:02:03".
std::string DurationText(std::chrono::duration<double> duration);

// What the line says while a batch runs: "12 of 288 file(s) done, 41.3 MB/s, about 7 s left". The
// rate is in millions of bytes a second, shown once something was read; the time left once a
// second has passed and something is done: the time so far, for the share of the batch left.
std::string RunningText(std::size_t done, std::size_t files, double shareOfFileUnderWay,
                        std::uint64_t bytesRead, std::chrono::duration<double> elapsed);

// What the line says when the batch has ended: "288 of 288 file(s) done, 310.2 MB/s, in 2.4 s",
// or "Stopped after 2 of 5 file(s), 1.2 MB/s" when it ended before its last file.
std::string EndedText(std::size_t done, std::size_t files, bool stopped, std::uint64_t bytesRead,
                      std::chrono::duration<double> elapsed);

// Why Start found nothing: the source cannot be looked at (the system's reason for the negative
// errno value `error`), it is no folder (error 0), or it holds no record file.
std::string NotAFolderText(const std::string& source, int error);
std::string NothingFoundText(const std::string& source);

// The progress of the batch that runs, on a clock, and when its line is due to be shown again.
class ProgressLine {
 public:
  explicit ProgressLine(SteadyClock clock) : m_clock(std::move(clock)) {}

  void Begin(std::size_t files);
  // A file's turn has ended, `bytesRead` of record file read in it.
  void FileEnded(std::uint64_t bytesRead);
  // The file under way is `share` done, `bytesRead` of it read.
  void FileProgress(double share, std::uint64_t bytesRead);
  // Whether the line has changed for long enough to be shown again (every quarter second).
  bool Due() const;
  // The line as it stands, noted as shown.
  std::string Text();
  std::string EndText(bool stopped) const;

 private:
  std::chrono::duration<double> Elapsed() const;

  SteadyClock m_clock;
  std::chrono::steady_clock::time_point m_begun{}, m_shown{};
  std::size_t m_files = 0, m_done = 0;
  std::uint64_t m_bytes = 0;      // of the files whose turn has ended
  std::uint64_t m_fileBytes = 0;  // of the file under way
  double m_share = 0;
};

}  // namespace tidewell
