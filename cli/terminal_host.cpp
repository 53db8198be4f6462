#include "cli/terminal_host.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "batch/messages.h"
#include "cli/escaped_name.h"
#include "cli/standard_output.h"
#include "platform/console.h"
#include "platform/output_file.h"
#include "platform/path.h"

namespace tidewell::cli {

std::atomic<int> g_interrupts{0};

namespace {

// Whether the overwrite question waits on standard error's last line, for the Ctrl-C handler to
// write below it.
volatile std::sig_atomic_t g_promptOpen = 0;
volatile std::sig_atomic_t g_errorIsTerminal = 0;

void WriteError(const char* text, std::size_t size) {
  platform::WriteError(text, size);
}

// A name as a line shows it: escaped on a terminal, as it is for a script.
std::string Shown(const std::string& name, bool terminal) {
  return terminal ? EscapedName(name) : name;
}

// Ends the program at once, leaving no temporary file behind.
void EndNow(int signal) {
  platform::RemovePendingTempFiles();
  // On a terminal it goes below the bar or the echo of the key; elsewhere it is a line of its own.
  constexpr char kMessage[] = "\ntidewell-cli: interrupted\n";
  const std::size_t skip = g_errorIsTerminal != 0 ? 0 : 1;
  WriteError(kMessage + skip, sizeof kMessage - 1 - skip);
  platform::EndProcessNow(128 + signal);
}

// What a first Ctrl-C says, each with what goes before it: below an open question, over the bar
// and the terminal's echo of the key, or alone. One write each, so that a bar drawn meanwhile on
// another thread cannot come between.
#define TIDEWELL_STOPPING \
  "tidewell-cli: stopping after the files under way; press Ctrl-C again to stop now\n"
constexpr char kStoppingBelowQuestion[] = "\n" TIDEWELL_STOPPING;
constexpr char kStoppingOverBar[] = "\r\033[K" TIDEWELL_STOPPING;
constexpr char kStopping[] = TIDEWELL_STOPPING;
#undef TIDEWELL_STOPPING

void OnInterrupt(int signal) {
  if (g_interrupts.fetch_add(1) + 1 >= 2) EndNow(signal);
  // Said at once, even while a big file takes its time; the bar is drawn again after it.
  if (g_promptOpen != 0) {
    WriteError(kStoppingBelowQuestion, sizeof kStoppingBelowQuestion - 1);
  } else if (g_errorIsTerminal != 0) {
    WriteError(kStoppingOverBar, sizeof kStoppingOverBar - 1);
  } else {
    WriteError(kStopping, sizeof kStopping - 1);
  }
  g_promptOpen = 0;
}

}  // namespace

TerminalHost::TerminalHost(TerminalOptions options) : m_options(std::move(options)) {}

void TerminalHost::Status(const std::string& text) {
  std::lock_guard lock(m_mutex);
  // An empty scan sets the same status twice; a terminal shows it once.
  if (text == m_status) return;
  m_status = text;
  ClearBar();
  PrintOutput(text + "\n");
}

void TerminalHost::Message(const std::string& text) {
  std::lock_guard lock(m_mutex);
  ClearBar();
  std::fprintf(stderr, "%s\n", ErrorText(text).c_str());
  DrawBar();
}

void TerminalHost::FileStarted(const std::string& path) {
  std::lock_guard lock(m_mutex);
  m_currentFile = path;
  if (!m_underWayByPath.contains(path)) {
    m_underWayByPath.emplace(path, m_underWay.insert(m_underWay.end(), {path}));
  }
  if (!m_options.quiet) {
    ClearBar();
    PrintOutput(Shown(path, m_options.outputIsTerminal) + "\n");
  }
  DrawBar();
}

void TerminalHost::FileDone(const std::string& path) {
  std::lock_guard lock(m_mutex);
  Done(path);
}

void TerminalHost::FileEnded(const FileResult& result) {
  std::lock_guard lock(m_mutex);
  if (m_report != nullptr) {
    // A report on the terminal of the bar begins its lines where the bar was.
    if (m_options.reportOnTerminal) ClearBar();
    m_report->Add(result);
  }
  // Ended without a word of being done (a host driven by a batch tells FileDone first).
  if (result.outcome == Outcome::NotReached || result.outcome == Outcome::Refused) return;
  if (m_underWayByPath.contains(result.source)) Done(result.source);
}

void TerminalHost::Done(const std::string& path) {
  if (const auto ended = m_underWayByPath.find(path); ended != m_underWayByPath.end()) {
    m_underWayPermille -= std::max(ended->second->permille, 0);
    m_underWay.erase(ended->second);
    m_underWayByPath.erase(ended);
  }
  // The bar goes on with the file under way the longest.
  if (path == m_currentFile && !m_underWay.empty()) m_currentFile = m_underWay.front().path;
  ++m_done;
  DrawBar();
}

void TerminalHost::FileProgress(const std::string& path, std::uint64_t recordsDone,
                                std::uint64_t recordsTotal) {
  if (!m_options.progressBar || recordsTotal == 0 || recordsDone >= recordsTotal) return;
  std::unique_lock lock(m_mutex, std::try_to_lock);
  if (!lock.owns_lock()) {
    // The conversion does not wait for an answer to a question it did not ask.
    if (m_asking) return;
    lock.lock();
  }
  const auto found = m_underWayByPath.find(path);
  if (found == m_underWayByPath.end()) return;
  UnderWay& file = *found->second;
  const bool first = file.permille < 0;
  m_underWayPermille -= std::max(file.permille, 0);
  file.permille = static_cast<int>(recordsDone * 1000 / recordsTotal);
  m_underWayPermille += file.permille;
  if (first) m_currentFile = path;
  if (path == m_currentFile) DrawBar();
}

bool TerminalHost::AskOverwrite(const std::string& outputPath) {
  m_asking = true;
  // The lines of the conversions still under way wait until the question is answered.
  std::lock_guard lock(m_mutex);
  struct Answered {
    std::atomic<bool>& asking;
    ~Answered() { asking = false; }
  } answered{m_asking};
  ClearBar();
  const std::string text = ErrorText(OverwriteQuestion(outputPath));
  if (m_options.interactive) return Ask(text);
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fprintf(stderr,
               "tidewell-cli: no terminal to answer on, so the file is kept and the batch "
               "stops; run with --overwrite to replace existing files, or --skip-existing to "
               "keep them all\n");
  return false;
}

void TerminalHost::ReportProblem(const Problem& problem) {
  if (problem.cause != Cause::OutputCannotOpen) return Message(ProblemText(problem));
  Message(ProblemText(problem) + "\r\ntidewell-cli: " + problem.outputPath + ": " +
          platform::ErrorText(problem.error));
}

void TerminalHost::SetFiles(std::size_t files) {
  std::lock_guard lock(m_mutex);
  m_total = static_cast<int>(files);
  m_done = 0;
}

bool TerminalHost::Ask(const std::string& question) {
  for (;;) {
    g_promptOpen = 1;
    std::fprintf(stderr, "%s [y/n] ", question.c_str());
    std::fflush(stderr);
    std::string answer;
    bool ended = false;
    for (;;) {
      if (!platform::WaitForInput(g_interrupts)) {
        ended = true;
        break;
      }
      char c = 0;
      const long got = platform::ReadInput(&c, 1);
      if (got == 1) {
        if (c == '\n') break;
        answer += c;
      } else if (!(got == -EINTR && g_interrupts == 0)) {
        ended = true;
        break;
      }
    }
    // End of input or Ctrl-C counts as No: the file is kept and the batch stops.
    if (ended) {
      if (g_promptOpen != 0) std::fputc('\n', stderr);
      g_promptOpen = 0;
      return false;
    }
    g_promptOpen = 0;
    if (answer == "y" || answer == "Y" || answer == "yes") return true;
    if (answer == "n" || answer == "N" || answer == "no") return false;
  }
}

void TerminalHost::ClearBar() {
  if (!m_barShown) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  m_barShown = false;
  m_lastBar.clear();
}

std::string TerminalHost::ErrorText(const std::string& text) const {
  // Message-box texts use CR LF between lines; a terminal wants LF alone.
  std::string out;
  for (std::size_t begin = 0;;) {
    const std::size_t end = text.find("\r\n", begin);
    out += Prefixed(Shown(text.substr(begin, end - begin), m_options.errorIsTerminal));
    if (end == std::string::npos) return out;
    out += '\n';
    begin = end + 2;
  }
}

void TerminalHost::DrawBar() {
  if (!m_options.progressBar || m_total <= 0) return;
  constexpr long kBarWidth = 24;
  // The files done, and the shares of those under way.
  long long permille = 1000LL * m_done + m_underWayPermille;
  const auto current = m_underWayByPath.find(m_currentFile);
  const int currentPermille = current == m_underWayByPath.end() ? 0 : current->second->permille;
  permille = std::min(permille, 1000LL * m_total);
  std::string counts = " ";
  counts.append(std::to_string(m_done)).append(1, '/').append(std::to_string(m_total));
  counts.append(1, ' ');
  if (currentPermille > 0) counts += std::to_string(currentPermille / 10) + "% ";
  // The line never reaches the last column, from where a terminal would wrap it onto a new line at
  // each drawing: on a narrow one the name gives way first, then the bar, then the counts.
  const long columns = std::max(platform::TerminalColumns() - 1L, 0L);
  const long width = std::min(kBarWidth, columns - 2 - static_cast<long>(counts.size()));
  std::string shown;
  if (width > 0) {
    const auto filled = static_cast<std::size_t>(width * permille / (1000LL * m_total));
    shown.append(1, '[').append(filled, '#').append(static_cast<std::size_t>(width) - filled, '-');
    shown.append(1, ']').append(counts);
  } else {
    shown = counts.substr(1);
  }
  if (static_cast<long>(shown.size()) > columns) shown.resize(static_cast<std::size_t>(columns));
  const long room = columns - static_cast<long>(shown.size());
  const std::size_t slash = platform::LastSeparator(m_currentFile);
  // The bar is on a terminal: its name is always escaped.
  std::string name =
      EscapedName(slash == std::string::npos ? m_currentFile : m_currentFile.substr(slash + 1));
  if (static_cast<long>(name.size()) > room) {
    std::size_t keep = room > 0 ? static_cast<std::size_t>(room) : 0;
    // Cut between characters, not inside one.
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    name.resize(keep);
  }
  std::string line = "\r\033[K";
  line.append(shown).append(name);
  // A bar that looks the same is not drawn again.
  if (m_barShown && line == m_lastBar) return;
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  m_barShown = true;
  m_lastBar = std::move(line);
}

void InstallSignalHandlers() {
  g_errorIsTerminal = platform::IsTerminal(platform::Stream::Error) ? 1 : 0;
  platform::HandleInterruptions(OnInterrupt, EndNow);
}

}  // namespace tidewell::cli
