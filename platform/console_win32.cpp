// The console on Windows: UTF-8 both ways, escape sequences, its width and Ctrl-C.

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/console.h"
#include "platform/win32.h"

namespace tidewell::platform {

namespace {

void (*g_onInterrupt)(int) = nullptr;
void (*g_endNow)(int) = nullptr;
// Set at each Ctrl-C, so that a read the key ended can tell it from the end of the input.
HANDLE g_interrupted = nullptr;
UINT g_outputCodePage = 0;
UINT g_inputCodePage = 0;

HANDLE HandleOf(Stream stream) {
  return ::GetStdHandle(stream == Stream::Input    ? STD_INPUT_HANDLE
                        : stream == Stream::Output ? STD_OUTPUT_HANDLE
                                                   : STD_ERROR_HANDLE);
}

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode);
}

void RestoreCodePages() {
  if (g_outputCodePage != 0) ::SetConsoleOutputCP(g_outputCodePage);
  if (g_inputCodePage != 0) ::SetConsoleCP(g_inputCodePage);
}

// Runs on a thread of its own for each console event.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
      if (g_interrupted != nullptr) ::SetEvent(g_interrupted);
      if (g_onInterrupt != nullptr) g_onInterrupt(kInterrupt);
      return TRUE;
    case CTRL_BREAK_EVENT:
      if (g_endNow != nullptr) g_endNow(kInterrupt);
      return TRUE;
    default:  // the console closed, log-off, shutdown
      if (g_endNow != nullptr) g_endNow(kHangUp);
      return TRUE;
  }
}

}  // namespace

void PrepareConsole() {
  // The bytes as they are: LF stays LF, and a CSV row's CR LF does not become CR CR LF.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  _setmode(_fileno(stdin), _O_BINARY);
  if (IsConsole(HandleOf(Stream::Output)) || IsConsole(HandleOf(Stream::Error)) ||
      IsConsole(HandleOf(Stream::Input))) {
    // Names are UTF-8 inside the program; the console's code page comes back at the end.
    g_outputCodePage = ::GetConsoleOutputCP();
    g_inputCodePage = ::GetConsoleCP();
    ::SetConsoleOutputCP(CP_UTF8);
    ::SetConsoleCP(CP_UTF8);
    std::atexit(RestoreCodePages);
  }
  for (const Stream stream : {Stream::Output, Stream::Error}) {
    const HANDLE handle = HandleOf(stream);
    DWORD mode = 0;
    if (handle != nullptr && ::GetConsoleMode(handle, &mode)) {
      ::SetConsoleMode(handle, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
  }
}

bool IsTerminal(Stream stream) {
  const HANDLE handle = HandleOf(stream);
  if (!IsConsole(handle)) return false;
  if (stream == Stream::Input) return true;
  // The bar and the clearing of lines need the console's escape sequences (Windows 10 on).
  DWORD mode = 0;
  ::GetConsoleMode(handle, &mode);
  return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

int TerminalColumns(Stream stream) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (::GetConsoleScreenBufferInfo(HandleOf(stream), &info)) {
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    if (columns > 0) return columns;
  }
  return 80;
}

void WriteError(const char* text, std::size_t size) noexcept {
  DWORD written = 0;
  ::WriteFile(HandleOf(Stream::Error), text, static_cast<DWORD>(size), &written, nullptr);
}

long ReadInput(void* buffer, std::size_t size) {
  const HANDLE input = HandleOf(Stream::Input);
  const bool console = IsConsole(input);
  for (;;) {
    DWORD got = 0;
    const BOOL read = ::ReadFile(input, buffer, static_cast<DWORD>(size), &got, nullptr);
    const DWORD error = read ? ERROR_SUCCESS : ::GetLastError();
    if (read && got > 0) {
      if (console && got == 1 && *static_cast<char*>(buffer) == '\r') continue;  // Enter's CR
      return static_cast<long>(got);
    }
    // Ctrl-C ends a console read as if the input had ended: its handler, on its own thread,
    // gets a moment to say it was the key.
    if (console && g_interrupted != nullptr &&
        ::WaitForSingleObject(g_interrupted, 100) == WAIT_OBJECT_0) {
      ::ResetEvent(g_interrupted);
      return -EINTR;
    }
    if (read || error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return 0;
    return win32::ErrnoOf(error);
  }
}

int ReadInPieces(const std::string& path, const std::function<bool(std::string_view piece)>& take) {
  HANDLE file = HandleOf(Stream::Input);
  if (path != "-") {
    std::wstring wide;
    if (const int error = win32::LongPath(path, wide); error < 0) return error;
    file = ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return win32::LastErrno();
  }
  int error = 0;
  char buffer[65536];
  for (;;) {
    long got = 0;
    if (path == "-") {
      got = ReadInput(buffer, sizeof buffer);
    } else {
      DWORD read = 0;
      got = ::ReadFile(file, buffer, sizeof buffer, &read, nullptr) ? static_cast<long>(read)
                                                                    : win32::LastErrno();
    }
    if (got > 0) {
      if (!take(std::string_view(buffer, static_cast<std::size_t>(got)))) break;
    } else if (got == 0 || got != -EINTR) {
      if (got < 0 && got != -EPIPE) error = static_cast<int>(got);  // a pipe's end is its end
      break;
    }
  }
  if (path != "-") ::CloseHandle(file);
  return error;
}

std::FILE* SeparateStandardOutput(int& error) {
  std::fflush(stdout);
  const int fd = _dup(_fileno(stdout));
  std::FILE* stream = fd < 0 ? nullptr : _fdopen(fd, "wb");
  if (stream == nullptr || _dup2(_fileno(stderr), _fileno(stdout)) != 0) {
    error = -errno;
    return nullptr;
  }
  // What is written through the system's handle, not the C library's, goes there too.
  ::SetStdHandle(STD_OUTPUT_HANDLE, HandleOf(Stream::Error));
  return stream;
}

bool WaitForInput(const std::atomic<int>& interrupts) {
  // A console read that Ctrl-C ends says so itself (ReadInput): nothing to wait for first.
  return interrupts == 0;
}

void HandleInterruptions(void (*onInterrupt)(int), void (*endNow)(int)) {
  g_onInterrupt = onInterrupt;
  g_endNow = endNow;
  if (g_interrupted == nullptr) g_interrupted = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void EndProcessNow(int status) noexcept {
  RestoreCodePages();
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(status));
  for (;;) ::Sleep(INFINITE);
}

}  // namespace tidewell::platform
