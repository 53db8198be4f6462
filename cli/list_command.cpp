// tidewell-cli list: what every record file below a folder holds, from its header alone.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "batch/file_selection.h"
#include "batch/record_inventory.h"
#include "batch/sds_plan.h"
#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/escaped_name.h"
#include "cli/listing_format.h"
#include "cli/standard_output.h"
#include "platform/console.h"
#include "platform/path.h"

namespace tidewell::cli {

namespace {

// The command line of list as typed.
struct ListArguments {
  std::string source;
  std::string format = "table";
  std::string sort = "path";
  std::string shardText;
  std::string filesFrom;
  std::string layout = "mirror";
  bool nullSeparated = false;
};

// The command line of list on app, bound to the arguments it fills.
void DefineList(CLI::App& app, ListArguments& a) {
  app.description(
      "Lists every file below SOURCE named like a record file (*.r00 to *.r99), by path, with its "
      "place in the order a conversion takes them and what its header says: station, stamps, the "
      "start they give (ISO 8601, UTC; empty where they are no time), samples per record, "
      "records, the text file it would become, and whether it can be converted.");
  app.add_option("--format", a.format,
                 "table (aligned, with totals; on a terminal it fits the width, cutting long "
                 "paths in the middle and leaving columns out where it must), csv (RFC 4180) or "
                 "json (JSON Lines), both with every column")
      ->type_name("table|csv|json")
      ->check(CLI::IsMember({"table", "csv", "json"}).description(""));
  app.add_option("--sort", a.sort,
                 "path (the default: by the bytes of the path, as LC_ALL=C ls sorts) or batch "
                 "(the order a conversion takes them, which the place column gives)")
      ->type_name("path|batch")
      ->check(CLI::IsMember({"path", "batch"}).description(""));
  app.add_option("--shard", a.shardText, "List only share K of N, as convert --shard takes it")
      ->type_name("K/N")
      ->check(CheckShard, "");
  app.add_option("--layout", a.layout,
                 "mirror (the default) or sds: the shares of --shard as convert --format sds "
                 "splits them, by station")
      ->type_name("mirror|sds")
      ->check(CLI::IsMember({"mirror", "sds"}).description(""));
  app.add_option("--files-from", a.filesFrom,
                 "List the files listed in FILE ('-': standard input), as convert --files-from "
                 "takes them, instead of searching SOURCE")
      ->type_name("FILE");
  app.add_flag("-0,--null", a.nullSeparated, "The paths of --files-from end with NUL, not newline");
  app.add_option("SOURCE", a.source, "Folder to search for record files")
      ->type_name("FOLDER")
      ->required();
  app.footer(
      "Exit status: 0 when every file is ok, 1 when any is not, 2 for a usage error.\n"
      "In JSON, as in convert --report, a text that is not UTF-8 shows U+FFFD for each stray "
      "byte, and its exact bytes follow in base64 under its key plus _base64 (path_base64); "
      "CSV keeps names as they stand, but for a ' before a text cell that begins with =, +, -, "
      "@, TAB or CR, which a spreadsheet would run as a formula.");
}

// Reads the command line into a; an exit status when the command ends here (help or a usage
// error).
std::optional<int> ParseList(int argc, char** argv, ListArguments& a) {
  CLI::App app{"", "tidewell-cli list"};
  DefineList(app, a);
  return ParseCommandLine(app, argc, argv);
}

// The width a table fits: the terminal's, when it goes to one; COLUMNS, where that is set to a
// number; otherwise none.
std::size_t TableWidth() {
  if (platform::IsTerminal(platform::Stream::Output)) {
    return static_cast<std::size_t>(platform::TerminalColumns(platform::Stream::Output));
  }
  const char* columns = std::getenv("COLUMNS");
  return columns != nullptr ? std::strtoul(columns, nullptr, 10) : 0;
}

// A name for standard error: escaped on a terminal, as it is (but for a NUL) for a script.
std::string ForStandardError(const std::string& name) {
  return platform::IsTerminal(platform::Stream::Error) ? EscapedName(name) : ShownPath(name);
}

// The listing of the files a's options select, with what is said of the files and folders it
// leaves out; an exit status.
int List(const ListArguments& a, const std::string& source, const std::string& typedSource) {
  Shard shard;
  if (!a.shardText.empty()) ParseShard(a.shardText, shard);
  FileSelection selection;
  std::vector<std::string> listed;
  std::size_t refused = 0;
  if (!a.filesFrom.empty()) {
    const std::string problem = ReadList(a.filesFrom, a.nullSeparated, listed, "listed");
    if (!problem.empty()) {
      std::fprintf(stderr, "tidewell-cli: %s\n", problem.c_str());
      return kExitUsage;
    }
    selection.list = [&](const std::string& folder) {
      ListedFiles files = ResolveListedFiles(listed, folder);
      KeepShard(files.refused, shard);
      refused = files.refused.size();
      for (const auto& path : files.refused) {
        std::fprintf(stderr, "tidewell-cli: %s: %s, not listed\n",
                     ForStandardError(path.given).c_str(), path.reason.c_str());
      }
      return std::move(files.files);
    };
  }
  selection.keep = [&](std::vector<std::string>& files, const std::string& folder) {
    if (a.layout == "sds") {
      KeepSdsShard(files, folder, shard);
    } else {
      KeepShard(files, folder, shard);
    }
  };
  std::vector<UnsearchedFolder> unsearched;
  selection.unsearched = &unsearched;
  std::vector<InventoryEntry> entries;
  if (!ListRecordFiles(source, entries, platform::RealSystem(), selection)) {
    SayWhyNotAFolder(typedSource);
    return kExitUsage;
  }
  for (const UnsearchedFolder& folder : unsearched) {
    const std::string text =
        UnsearchedText(ForStandardError(folder.path), platform::ErrorText(folder.error), "listed");
    std::fprintf(stderr, "%s\n", text.c_str());
  }

  if (a.sort == "path") {
    std::stable_sort(
        entries.begin(), entries.end(),
        [](const InventoryEntry& x, const InventoryEntry& y) { return x.path < y.path; });
  }
  const std::string text = a.format == "csv"    ? FormatCsv(entries)
                           : a.format == "json" ? FormatJson(entries)
                                                : FormatTable(entries, TableWidth());
  // A write that does not get through is told at the end, by CloseStandardOutput.
  PrintOutput(text);
  if (refused > 0 || !unsearched.empty()) return kExitNotAllDone;
  for (const InventoryEntry& entry : entries) {
    if (entry.status != InventoryStatus::Ok) return kExitNotAllDone;
  }
  return kExitOk;
}

}  // namespace

void DescribeList(const std::function<void(const CLI::App&)>& look) {
  ListArguments a;
  CLI::App app{"", "tidewell-cli list"};
  DefineList(app, a);
  look(app);
}

int RunList(int argc, char** argv) {
  ListArguments a;
  if (const std::optional<int> status = ParseList(argc, argv, a)) return *status;
  if (a.source.empty()) {
    std::fprintf(stderr, "tidewell-cli: The source path is empty.\n");
    return kExitUsage;
  }
  // A path typed without any separator names a folder here; messages name it as it was typed.
  std::string source = a.source;
  if (!platform::HasSeparator(source)) source = platform::InCurrentFolder(source);
  if (a.nullSeparated && a.filesFrom.empty()) {
    std::fprintf(stderr, "tidewell-cli: -0 applies to --files-from only\n");
    return kExitUsage;
  }
  return List(a, source, a.source);
}

}  // namespace tidewell::cli
