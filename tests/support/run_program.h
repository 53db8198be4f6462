#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tidewell::test {

// Runs program with args (UTF-8), standard input from the null device and its output dropped;
// its exit status, or -1 when it could not be run.
int RunProgram(const std::string& program, const std::vector<std::string>& args);

#ifdef _WIN32
// One argument of a command line as CommandLineToArgvW takes it back.
std::wstring QuotedArgument(const std::wstring& arg);
#endif

// Every file below a folder with its bytes, by path relative to it ('/' between folders).
std::vector<std::pair<std::string, std::string>> TreeBytes(const std::string& root);

}  // namespace tidewell::test
