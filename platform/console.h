#pragma once

// The terminal or console a command-line program talks to: its streams, its width, its input and
// Ctrl-C, the same on POSIX and on Windows.

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

namespace tidewell::platform {

// The standard streams.
enum class Stream { Input, Output, Error };

// Readies the console of a command-line program: on Windows UTF-8 text both ways, the
// terminal's escape sequences, and standard output and error written as the bytes they are
// (LF, not CR LF), as elsewhere. Nothing to do elsewhere.
void PrepareConsole();

// True when the stream is a terminal (on Windows, a console).
bool IsTerminal(Stream stream);

// The width of the terminal on a stream (standard error unless said), in columns; 80 when it
// cannot be told.
int TerminalColumns(Stream stream = Stream::Error);

// Writes to standard error at once, unbuffered; async-signal-safe.
void WriteError(const char* text, std::size_t size) noexcept;

// Reads up to size bytes of standard input: the count, 0 at its end, or a negative errno value
// (-EINTR when Ctrl-C came during the read).
long ReadInput(void* buffer, std::size_t size);

// Reads a file, or standard input for "-", pipes as well, handing each piece read to take as it
// comes, until its end or until take returns false; 0 or a negative errno value.
int ReadInPieces(const std::string& path, const std::function<bool(std::string_view piece)>& take);

// Gives standard output to the caller as a stream of its own, and sends what is printed on
// standard output from then on to standard error. Null, with a negative errno value in error,
// when it cannot.
std::FILE* SeparateStandardOutput(int& error);

// Waits until standard input has a byte or its end; false when Ctrl-C (counted in interrupts)
// came first, also when it came before the wait began.
bool WaitForInput(const std::atomic<int>& interrupts);

// The causes of an interruption, numbered as the POSIX signals are so that the exit statuses
// (128 + the number) are the same everywhere.
inline constexpr int kHangUp = 1;      // SIGHUP; on Windows the console closed, log-off, shutdown
inline constexpr int kInterrupt = 2;   // SIGINT: Ctrl-C (on Windows Ctrl-Break as well)
inline constexpr int kTerminate = 15;  // SIGTERM

// Calls onInterrupt(kInterrupt) for each Ctrl-C, and endNow(cause) for a request to end at once
// (termination, hang-up; on Windows Ctrl-Break and the console's closing too). Both run in a
// signal handler or on a thread of their own: async-signal-safe work only. A closed output pipe
// is ignored rather than ending the program.
void HandleInterruptions(void (*onInterrupt)(int), void (*endNow)(int));

// Ends the process at once with status, nothing flushed or destroyed; async-signal-safe.
[[noreturn]] void EndProcessNow(int status) noexcept;

}  // namespace tidewell::platform
