#pragma once

// The process and its threads: arguments as UTF-8, cores, thread names, other processes, and a
// program run in this one's place.

#include <string>
#include <vector>

namespace tidewell::platform {

// The program's arguments as UTF-8 text: on Windows taken from the wide command line, whatever
// the system's code page; elsewhere argv as it is.
class ProgramArguments {
 public:
  ProgramArguments(int argc, char** argv);
  ProgramArguments(const ProgramArguments&) = delete;
  ProgramArguments& operator=(const ProgramArguments&) = delete;

  int Count() const { return static_cast<int>(m_values.size()) - 1; }
  char** Values() { return m_values.data(); }

 private:
  std::vector<std::string> m_texts;
  std::vector<char*> m_values;  // ends with a null pointer, as argv does
};

// The cores this process may run on: fewer than the machine's under a scheduler's limits.
unsigned UsableCores();

// Names the calling thread, as ps, a debugger or a test shows it.
void NameThisThread(const char* name);
// Lets the calling thread run behind the process's others when the cores are all busy: a worker
// of a program whose window's thread is to answer at once. For good: it cannot be undone without
// privileges.
void PutThisThreadBehind();

// While it lives, threads started by this one leave the terminal's signals (Ctrl-C, termination,
// hang-up) to it, whose waits they end. Windows needs nothing: its console handlers run on a
// thread of their own.
class TerminalSignalsHeldBack {
 public:
  TerminalSignalsHeldBack();
  ~TerminalSignalsHeldBack();
  TerminalSignalsHeldBack(const TerminalSignalsHeldBack&) = delete;
  TerminalSignalsHeldBack& operator=(const TerminalSignalsHeldBack&) = delete;

 private:
  unsigned char m_previous[256];  // the thread's signal mask before
};

// This process's number.
unsigned long ThisProcess();

// Whether a process of that number runs on this machine: false only when there is surely none.
bool ProcessRuns(unsigned long pid);

// The folder of the running program, with a separator at its end; empty when it is not known.
std::string ProgramFolder();

// Runs the program at path with args (argv's form) in place of this one; returns only when it
// cannot, with a negative errno value.
int RunInstead(const std::string& path, char** args);

}  // namespace tidewell::platform
