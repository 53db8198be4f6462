#pragma once

// What the commands of tidewell-cli share: the list of them, exit statuses, reading a list, the
// checks of options.

#include <CLI/CLI.hpp>
#include <algorithm>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tidewell {
struct Coverage;
}

namespace tidewell::cli {

// Exit statuses of every command.
inline constexpr int kExitOk = 0;
inline constexpr int kExitNotAllDone = 1;
inline constexpr int kExitUsage = 2;

// Why a source that is not a folder gave no files: the system's reason, or that it is a file.
void SayWhyNotAFolder(const std::string& source);

// Reads the paths of a --files-from list (standard input for "-") into entries: empty, or why the
// whole list is taken as a usage error, such as "cannot read PATH: REASON"; `undone` ends the
// message of a refused list ("nothing is converted").
std::string ReadList(const std::string& path, bool nullSeparated, std::vector<std::string>& entries,
                     const char* undone);

// The message for a folder the scan could not search: "tidewell-cli: PATH: REASON, not searched:
// no record file below it is converted"; `undone` as in ReadList.
inline std::string UnsearchedText(const std::string& folder, const std::string& reason,
                                  const char* undone) {
  return "tidewell-cli: " + folder + ": " + reason + ", not searched: no record file below it is " +
         undone;
}

// The check of a --shard value, as CLI11 takes it: empty when it is K/N with 0 <= K < N.
std::string CheckShard(const std::string& text);

// Takes a number only as plain decimal digits, read in base ten: CLI11 alone would read 0x640 as
// 1600 and 0640 as an octal number.
inline CLI::Validator PlainDecimal() {
  return CLI::Validator(
      [](std::string& text) {
        if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
          return std::string("must be a plain decimal number: ") + text;
        }
        text.erase(0, std::min(text.find_first_not_of('0'), text.size() - 1));
        return std::string();
      },
      "", "");
}

// A listed path as a message shows it where it is not escaped for a terminal: as it is, but for
// a NUL, which would end the message, shown as \x00 as a terminal shows it.
inline std::string ShownPath(const std::string& path) {
  std::string shown;
  for (const char c : path) {
    if (c == '\0') {
      shown += "\\x00";
    } else {
      shown += c;
    }
  }
  return shown;
}

// A command of tidewell-cli: the first word that names it, how it runs (with that word as argv[0]),
// its use and what it does for the help's list, and its command line, which the man page and the
// completion are made from at build time (none for help, which has no options).
struct Command {
  std::string_view name;
  int (*run)(int argc, char** argv);
  const char* use;      // such as "list [--format table|csv|json] SOURCE"
  const char* summary;  // such as "what each record file holds"
  void (*describe)(const std::function<void(const CLI::App&)>& look);
};

// Every command, convert (the default) first and help last. A new command is a line here, and
// its man page, completion and place in the help follow.
std::span<const Command> Commands();
// The command named `name`, or null.
const Command* FindCommand(std::string_view name);

// The footer of the program's help: the other commands with their use, and how a source folder
// named like one of them is written.
std::string OtherCommands();

// How `coverage --plot` gets its picture: tidewell-plot draws it; tidewell-cli, which links no
// toolkit, hands the whole command over to tidewell-plot.
struct CoveragePicture {
  // Writes the coverage of source as a PNG image; the error's text, or empty.
  std::function<std::string(const Coverage& coverage, const std::string& source,
                            const std::string& image)>
      draw;
  // Runs the command in the drawing program instead; returns only when it cannot, with the
  // exit status.
  std::function<int()> handOver;
};

// The commands; each takes its own name as argv[0].
int RunConvert(int argc, char** argv);
int RunList(int argc, char** argv);
// Runs the plot in its own program, tidewell-plot, which runs RunPlot.
int StartPlot(int argc, char** argv);
int RunPlot(int argc, char** argv);
int RunHelp(int argc, char** argv);
// coverage in tidewell-cli, which hands a picture over to tidewell-plot.
int StartCoverage(int argc, char** argv);
int RunCoverage(int argc, char** argv, const CoveragePicture& picture);
// coverage in tidewell-plot, which draws the picture itself.
int RunCoverageWithPicture(int argc, char** argv);

// Each command's command line, handed to look with every option defined.
void DescribeConvert(const std::function<void(const CLI::App&)>& look);
void DescribeList(const std::function<void(const CLI::App&)>& look);
void DescribePlot(const std::function<void(const CLI::App&)>& look);
void DescribeCoverage(const std::function<void(const CLI::App&)>& look);

}  // namespace tidewell::cli
