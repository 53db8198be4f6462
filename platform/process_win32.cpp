// The process on Windows: the wide command line, cores, thread names and other processes.

#include <algorithm>
#include <bit>
#include <cerrno>
#include <thread>

#include "platform/process.h"
#include "platform/win32.h"

// After windows.h, which it needs.
#include <shellapi.h>

namespace tidewell::platform {

ProgramArguments::ProgramArguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) {
    m_texts.assign(argv, argv + argc);  // in the code page, then: better than none
  } else {
    for (int i = 0; i < count; ++i) m_texts.push_back(win32::ToUtf8(wide[i]));
    ::LocalFree(wide);
  }
  for (std::string& text : m_texts) m_values.push_back(text.data());
  m_values.push_back(nullptr);
}

unsigned UsableCores() {
  DWORD_PTR process = 0, system = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0) {
    return static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>(process)));
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

void NameThisThread(const char* name) {
  // SetThreadDescription came with Windows 10: looked up, so that older systems run too.
  using Describe = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto describe = reinterpret_cast<Describe>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (describe == nullptr) return;
  std::wstring wide;
  if (win32::ToWide(name, wide)) describe(::GetCurrentThread(), wide.c_str());
}

void PutThisThreadBehind() {
  ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
}

TerminalSignalsHeldBack::TerminalSignalsHeldBack() : m_previous{} {}

TerminalSignalsHeldBack::~TerminalSignalsHeldBack() = default;

unsigned long ThisProcess() {
  return ::GetCurrentProcessId();
}

bool ProcessRuns(unsigned long pid) {
  const HANDLE process = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                       static_cast<DWORD>(pid));
  // Refused access means a process is there, one of another user's.
  if (process == nullptr) return ::GetLastError() == ERROR_ACCESS_DENIED;
  const bool runs = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  ::CloseHandle(process);
  return runs;
}

std::string ProgramFolder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  const std::string text = win32::ToUtf8(path);
  return text.substr(0, text.find_last_of("\\/") + 1);
}

int RunInstead(const std::string&, char**) {
  return -ENOSYS;  // the Windows build starts no helper program
}

}  // namespace tidewell::platform
