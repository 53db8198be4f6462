#include "cli/terminal_host.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "platform/output_file.h"

namespace tidewell::cli {

std::atomic<int> g_interrupts{0};

namespace {

// Whether the overwrite question waits on standard error's last line, for the Ctrl-C handler to
// write below it.
volatile std::sig_atomic_t g_promptOpen = 0;
volatile std::sig_atomic_t g_errorIsTerminal = 0;

void WriteError(const char* text, std::size_t size) {
  [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, text, size);
}

// Message-box texts use CR LF between lines; a terminal wants LF alone.
std::string TerminalText(std::string text) {
  for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) {
    text.erase(at, 1);
  }
  return text;
}

// Ends the program at once, leaving no temporary file behind.
void EndNow(int signal) {
  platform::RemovePendingTempFiles();
  constexpr char kMessage[] = "\ntidewell-cli: interrupted\n";
  [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
  ::_exit(128 + signal);
}

void OnInterrupt(int signal) {
  if (g_interrupts.fetch_add(1) + 1 >= 2) EndNow(signal);
  // Said at once, even while a big file takes its time; the bar is drawn again after it.
  constexpr char kClear[] = "\r\033[K";
  constexpr char kMessage[] =
      "tidewell-cli: stopping after the files under way; press Ctrl-C again to stop now\n";
  // Below an open question, or over the bar and the terminal's echo of the key.
  if (g_promptOpen != 0) {
    WriteError("\n", 1);
  } else if (g_errorIsTerminal != 0) {
    WriteError(kClear, sizeof kClear - 1);
  }
  g_promptOpen = 0;
  WriteError(kMessage, sizeof kMessage - 1);
}

// Waits until standard input has a byte or its end; false when Ctrl-C came first, also when it
// came before the wait began.
bool WaitForInput() {
  sigset_t interrupt, old;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  ::sigprocmask(SIG_BLOCK, &interrupt, &old);
  pollfd input{STDIN_FILENO, POLLIN, 0};
  // The wait lets SIGINT in only while it waits: none can slip in between the test and the wait.
  while (g_interrupts == 0 && ::ppoll(&input, 1, nullptr, &old) < 0 && errno == EINTR) {
  }
  ::sigprocmask(SIG_SETMASK, &old, nullptr);
  return g_interrupts == 0;
}

int TerminalWidth() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

}  // namespace

TerminalHost::TerminalHost(TerminalOptions options, const ConverterState&)
    : m_options(std::move(options)) {}

void TerminalHost::SetDlgItemText(int id, const std::string& text) {
  if (id == IDC_STATUS) Status(text);
  if (id == IDC_CURRENT_FILE) FileStarted(text);
}

void TerminalHost::Status(const std::string& text) {
  std::lock_guard lock(m_mutex);
  // An empty scan sets the same status twice; a terminal shows it once.
  if (text == m_status) return;
  m_status = text;
  ClearBar();
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
}

void TerminalHost::Message(const std::string& text) {
  std::lock_guard lock(m_mutex);
  ClearBar();
  std::fprintf(stderr, "%s\n", TerminalText(text).c_str());
  DrawBar();
}

void TerminalHost::FileStarted(const std::string& path) {
  std::lock_guard lock(m_mutex);
  m_currentFile = path;
  if (!m_options.quiet) {
    ClearBar();
    std::printf("%s\n", path.c_str());
    std::fflush(stdout);
  }
  DrawBar();
}

void TerminalHost::FileEnded(const FileResult& result) {
  std::lock_guard lock(m_mutex);
  if (m_report != nullptr) m_report->Add(result);
  if (result.outcome == Outcome::NotReached || result.outcome == Outcome::Refused) return;
  ++m_done;
  DrawBar();
}

int TerminalHost::AskYesNo(const std::string& question) {
  // The lines of the conversions still under way wait until the question is answered.
  std::lock_guard lock(m_mutex);
  ClearBar();
  const std::string text = TerminalText(question);
  if (m_options.interactive) return Ask(text);
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fprintf(stderr,
               "tidewell-cli: no terminal to answer on, so the file is kept and the batch "
               "stops; run with --overwrite to replace existing files, or --skip-existing to "
               "keep them all\n");
  return IDNO;
}

int TerminalHost::AfxMessageBox(const std::string& text, unsigned type) {
  if (type == MB_YESNO_EXCLAMATION) return AskYesNo(text);
  Message(text);
  return IDOK;
}

void TerminalHost::ShowCannotOpen(const std::string& outputPath, int error) {
  AfxMessageBox(std::string(kCannotOpenText) + "\r\ntidewell-cli: " + outputPath + ": " +
                    platform::ErrorText(error),
                MB_OK);
}

std::string TerminalHost::GetDlgItemText(int id) {
  if (id == IDC_SOURCE_PATH) return m_options.source;
  if (id == IDC_DEST_PATH) return m_options.destination;
  return {};
}

void TerminalHost::SetProgressRange(int lower, int upper) {
  std::lock_guard lock(m_mutex);
  m_total = upper - lower + 1;
  m_done = 0;
}

void TerminalHost::SetProgressPos(int position) {
  std::lock_guard lock(m_mutex);
  m_done = position + 1;
  m_filePermille = 0;
  DrawBar();
}

void TerminalHost::ReportProgress(std::uint64_t recordsDone, std::uint64_t recordsTotal) {
  // The file's end shows as the step's own position.
  if (!m_options.progressBar || recordsTotal == 0 || recordsDone >= recordsTotal) return;
  std::lock_guard lock(m_mutex);
  m_filePermille = static_cast<int>(recordsDone * 1000 / recordsTotal);
  DrawBar();
}

int TerminalHost::Ask(const std::string& question) {
  for (;;) {
    g_promptOpen = 1;
    std::fprintf(stderr, "%s [y/n] ", question.c_str());
    std::fflush(stderr);
    std::string answer;
    bool ended = false;
    for (;;) {
      if (!WaitForInput()) {
        ended = true;
        break;
      }
      char c = 0;
      const ssize_t got = ::read(STDIN_FILENO, &c, 1);
      if (got == 1) {
        if (c == '\n') break;
        answer += c;
      } else if (!(got < 0 && errno == EINTR && g_interrupts == 0)) {
        ended = true;
        break;
      }
    }
    // End of input or Ctrl-C counts as No: the file is kept and the batch stops.
    if (ended) {
      if (g_promptOpen != 0) std::fputc('\n', stderr);
      g_promptOpen = 0;
      return IDNO;
    }
    g_promptOpen = 0;
    if (answer == "y" || answer == "Y" || answer == "yes") return IDYES;
    if (answer == "n" || answer == "N" || answer == "no") return IDNO;
  }
}

void TerminalHost::ClearBar() {
  if (!m_barShown) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  m_barShown = false;
  m_lastBar.clear();
}

void TerminalHost::DrawBar() {
  if (!m_options.progressBar || m_total <= 0) return;
  constexpr int kBarWidth = 24;
  // The files done, and the share of the one under way.
  const long long permille = std::min(1000LL * m_done + m_filePermille, 1000LL * m_total);
  const int filled = static_cast<int>(kBarWidth * permille / (1000LL * m_total));
  std::string line = "\r\033[K[" + std::string(static_cast<std::size_t>(filled), '#') +
                     std::string(static_cast<std::size_t>(kBarWidth - filled), '-') + "] " +
                     std::to_string(m_done) + "/" + std::to_string(m_total) + " ";
  if (m_filePermille > 0) line += std::to_string(m_filePermille / 10) + "% ";
  const long room = TerminalWidth() - 1 - static_cast<long>(line.size() - 4);
  const std::size_t slash = m_currentFile.find_last_of('/');
  std::string name = slash == std::string::npos ? m_currentFile : m_currentFile.substr(slash + 1);
  if (static_cast<long>(name.size()) > room)
    name.resize(room > 0 ? static_cast<std::size_t>(room) : 0);
  line += name;
  // A bar that looks the same is not drawn again.
  if (m_barShown && line == m_lastBar) return;
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  m_barShown = true;
  m_lastBar = std::move(line);
}

void InstallSignalHandlers() {
  g_errorIsTerminal = ::isatty(STDERR_FILENO) ? 1 : 0;
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no restart: a Ctrl-C at the overwrite prompt ends the wait
  action.sa_handler = OnInterrupt;
  ::sigaction(SIGINT, &action, nullptr);
  action.sa_handler = EndNow;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGHUP, &action, nullptr);
  // A reader that goes away (tidewell-cli ... | head) must not end a conversion half done.
  action.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace tidewell::cli
