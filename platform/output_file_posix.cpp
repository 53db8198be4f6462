#include <signal.h>
#include <time.h>
#include <unistd.h>

#include "platform/output_file.h"
#include "platform/output_file_os.h"

namespace tidewell::platform {

namespace {

// Run once: the handler is reset on entry, so the signal raised again ends the process.
void RemoveAndEnd(int signal) {
  RemovePendingTempFiles();
  ::raise(signal);
}

}  // namespace

unsigned long ProcessId() {
  return static_cast<unsigned long>(::getpid());
}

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

void RemoveTempFilesOnTermination() {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = static_cast<int>(SA_RESETHAND);
  action.sa_handler = RemoveAndEnd;
  for (const int signal : {SIGTERM, SIGHUP, SIGINT}) ::sigaction(signal, &action, nullptr);
}

}  // namespace tidewell::platform
