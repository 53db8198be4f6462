// The POSIX side of the output files: removal from a signal handler and the wait for the end.

#include <signal.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "platform/output_file.h"
#include "platform/output_file_os.h"

namespace tidewell::platform {

namespace {

// Run once: the handler is reset on entry, so the signal raised again ends the process.
void RemoveAndEnd(int signal) {
  RemovePendingTempFiles();
  ::raise(signal);
}

void RemoveAndExit(int) {
  RemovePendingTempFiles();
  ::_exit(0);
}

}  // namespace

void WaitForTheEnd() {
  for (;;) ::pause();
}

void SleepOneMillisecond() noexcept {
  const timespec millisecond{0, 1'000'000};
  ::nanosleep(&millisecond, nullptr);
}

void RemoveFileNow(const char* path) noexcept {
  ::unlink(path);
}

void RemoveFolderNow(const char* path) noexcept {
  ::rmdir(path);
}

void RemoveTempFilesOnTermination() {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = static_cast<int>(SA_RESETHAND);
  action.sa_handler = RemoveAndEnd;
  for (const int signal : {SIGTERM, SIGHUP, SIGINT}) ::sigaction(signal, &action, nullptr);
}

void EndProcessWithin(std::chrono::milliseconds patience) {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = RemoveAndExit;
  ::sigaction(SIGALRM, &action, nullptr);
  const auto micros = std::max<long long>(1, patience.count() * 1000);
  itimerval timer{};
  timer.it_value.tv_sec = static_cast<time_t>(micros / 1'000'000);
  timer.it_value.tv_usec = static_cast<suseconds_t>(micros % 1'000'000);
  ::setitimer(ITIMER_REAL, &timer, nullptr);
}

}  // namespace tidewell::platform
