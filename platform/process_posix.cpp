// The process on POSIX: arguments, cores, terminal signals held back, other processes, exec.

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/process.h"

namespace tidewell::platform {

// Gets facts about processes from the kernel: the affinity mask and cgroup quota for the core
// count, /proc for the program's own path, signal 0 for whether a pid exists. The signal guard
// saves the calling thread's mask when built and puts it back when destroyed, so both must happen
// on the same thread.
static_assert(sizeof(sigset_t) <= 256, "the saved signal mask must fit");

// The pointers are argv's own and m_texts stays empty, so argv must outlive this object.
ProgramArguments::ProgramArguments(int argc, char** argv) : m_values(argv, argv + argc) {
  m_values.push_back(nullptr);
}

unsigned UsableCores() {
  unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    cores = static_cast<unsigned>(CPU_COUNT(&set));
  }
  // A container's CPU quota (cgroup v2): "max PERIOD", or "QUOTA PERIOD" in microseconds.
  if (std::FILE* file = std::fopen("/sys/fs/cgroup/cpu.max", "r")) {
    long long quota = 0, period = 0;
    if (std::fscanf(file, "%lld %lld", &quota, &period) == 2 && quota > 0 && period > 0) {
      // Rounds up, so a quota of 150000 in a period of 100000 allows 2 cores. The word "max" fails
      // to parse as a number and leaves the affinity count standing.
      cores = std::min(cores, static_cast<unsigned>(std::max(1LL, (quota + period - 1) / period)));
    }
    std::fclose(file);
  }
  return cores;
}

void NameThisThread(const char* name) {
  pthread_setname_np(pthread_self(), name);
}

void PutThisThreadBehind() {
  // On Linux the niceness of PRIO_PROCESS 0 is the calling thread's own.
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, 0);
  if (errno == 0) ::setpriority(PRIO_PROCESS, 0, std::min(nice + 4, 19));
}

TerminalSignalsHeldBack::TerminalSignalsHeldBack() {
  sigset_t blocked, previous;
  sigemptyset(&blocked);
  // A new thread inherits its creator's mask, so threads started from here on have these blocked
  // too.
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&blocked, signal);
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  std::memcpy(m_previous, &previous, sizeof previous);
}

TerminalSignalsHeldBack::~TerminalSignalsHeldBack() {
  sigset_t previous;
  std::memcpy(&previous, m_previous, sizeof previous);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

unsigned long ThisProcess() {
  return static_cast<unsigned long>(::getpid());
}

bool ProcessRuns(unsigned long pid) {
  // To kill(), 0 means the caller's own process group, and a number too big for pid_t could turn
  // negative and name a group as well.
  if (pid == 0 || pid > static_cast<unsigned long>(INT32_MAX)) return false;
  // Signal 0 only asks; a process of another user answers "not permitted", but it runs.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

std::string ProgramFolder() {
  char self[4096];
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  const std::string path = length > 0 ? std::string(self, static_cast<std::size_t>(length)) : "";
  // Without a separator npos + 1 wraps to 0, so an unread link gives an empty folder.
  return path.substr(0, path.find_last_of('/') + 1);
}

int RunInstead(const std::string& path, char** args) {
  ::execv(path.c_str(), args);
  return -errno;
}

}  // namespace tidewell::platform
