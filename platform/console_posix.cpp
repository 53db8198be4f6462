// The terminal on POSIX: the standard streams, the window's width and SIGINT.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/console.h"

namespace tidewell::platform {

void PrepareConsole() {}

bool IsTerminal(Stream stream) {
  const int fd = stream == Stream::Input    ? STDIN_FILENO
                 : stream == Stream::Output ? STDOUT_FILENO
                                            : STDERR_FILENO;
  return ::isatty(fd) != 0;
}

int TerminalColumns(Stream stream) {
  const int fd = stream == Stream::Input    ? STDIN_FILENO
                 : stream == Stream::Output ? STDOUT_FILENO
                                            : STDERR_FILENO;
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

void WriteError(const char* text, std::size_t size) noexcept {
  [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, text, size);
}

long ReadInput(void* buffer, std::size_t size) {
  const ssize_t got = ::read(STDIN_FILENO, buffer, size);
  return got < 0 ? -errno : static_cast<long>(got);
}

int ReadInPieces(const std::string& path, const std::function<bool(std::string_view piece)>& take) {
  const int fd = path == "-" ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -errno;
  int error = 0;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      if (!take(std::string_view(buffer, static_cast<std::size_t>(got)))) break;
    } else if (got == 0 || errno != EINTR) {
      if (got < 0) error = -errno;
      break;
    }
  }
  if (fd != STDIN_FILENO) ::close(fd);
  return error;
}

std::FILE* SeparateStandardOutput(int& error) {
  const int fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  std::FILE* stream = fd < 0 ? nullptr : ::fdopen(fd, "w");
  if (stream == nullptr || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    error = -errno;
    return nullptr;
  }
  return stream;
}

bool WaitForInput(const std::atomic<int>& interrupts) {
  sigset_t interrupt, old;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  ::sigprocmask(SIG_BLOCK, &interrupt, &old);
  pollfd input{STDIN_FILENO, POLLIN, 0};
  // The wait lets SIGINT in only while it waits: none can slip in between the test and the wait.
  while (interrupts == 0 && ::ppoll(&input, 1, nullptr, &old) < 0 && errno == EINTR) {
  }
  ::sigprocmask(SIG_SETMASK, &old, nullptr);
  return interrupts == 0;
}

void HandleInterruptions(void (*onInterrupt)(int), void (*endNow)(int)) {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no restart: a Ctrl-C at the overwrite prompt ends the wait
  action.sa_handler = onInterrupt;
  ::sigaction(SIGINT, &action, nullptr);
  action.sa_handler = endNow;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGHUP, &action, nullptr);
  // A reader that goes away (tidewell-cli ... | head) must not end a conversion half done.
  action.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &action, nullptr);
}

void EndProcessNow(int status) noexcept {
  ::_exit(status);
}

}  // namespace tidewell::platform
