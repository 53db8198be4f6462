// The Windows side of the output files: removal from the console's handler, and the end.

#include <algorithm>
#include <cstdint>

#include "platform/output_file.h"
#include "platform/output_file_os.h"
#include "platform/win32.h"

namespace tidewell::platform {

namespace {

// Runs on a thread of its own: Ctrl-C, Ctrl-Break, the console closed, logging off or shutting
// down end the process as they otherwise would, with every pending temporary file removed first.
BOOL WINAPI RemoveAndEnd(DWORD) {
  RemovePendingTempFiles();
  return FALSE;  // the next handler, in the end the system's, ends the process
}

}  // namespace

void WaitForTheEnd() {
  for (;;) ::Sleep(INFINITE);
}

void SleepOneMillisecond() noexcept {
  ::Sleep(1);
}

void RemoveFileNow(const char* path) noexcept {
  // Not in a signal handler on Windows: the console's handlers run on a thread of their own.
  std::wstring wide;
  if (win32::LongPath(path, wide) == 0) ::DeleteFileW(wide.c_str());
}

void RemoveFolderNow(const char* path) noexcept {
  std::wstring wide;
  if (win32::LongPath(path, wide) == 0) ::RemoveDirectoryW(wide.c_str());
}

void RemoveTempFilesOnTermination() {
  ::SetConsoleCtrlHandler(RemoveAndEnd, TRUE);
}

void EndProcessWithin(std::chrono::milliseconds patience) {
  // A thread of its own waits out the patience, then ends the process however busy the rest is.
  const auto milliseconds = static_cast<DWORD>(std::max<long long>(1, patience.count()));
  const HANDLE waiter = ::CreateThread(
      nullptr, 0,
      [](void* wait) -> DWORD {
        ::Sleep(static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(wait)));
        RemovePendingTempFiles();
        ::TerminateProcess(::GetCurrentProcess(), 0);
        return 0;
      },
      reinterpret_cast<void*>(static_cast<std::uintptr_t>(milliseconds)), 0, nullptr);
  if (waiter != nullptr) ::CloseHandle(waiter);
}

}  // namespace tidewell::platform
