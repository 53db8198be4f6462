// tidewell-cli list: what every record file below a folder holds, from its header alone.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>
#include <vector>

#include "batch/file_selection.h"
#include "batch/record_inventory.h"
#include "batch/sds_plan.h"
#include "cli/commands.h"
#include "cli/escaped_name.h"
#include "cli/listing_format.h"
#include "cli/standard_output.h"
#include "platform/console.h"
#include "platform/path.h"

namespace tidewell::cli {

int RunList(int argc, char** argv) {
  CLI::App app{
      "Lists every file below SOURCE named like a record file (*.r00 to *.r99), in the order a "
      "conversion takes them, with what its header says: station, stamps, the start they give "
      "(ISO 8601, UTC; empty where they are no time), samples per record, records, the text file "
      "it would become, and whether it can be converted.",
      "tidewell-cli list"};
  std::string source;
  std::string format = "table";
  app.add_option("--format", format,
                 "table (aligned, with totals), csv (RFC 4180) or json "
                 "(JSON Lines)")
      ->check(CLI::IsMember({"table", "csv", "json"}));
  std::string shardText, filesFrom, layout = "mirror";
  bool nullSeparated = false;
  app.add_option("--shard", shardText, "List only share K of N, as convert --shard takes it")
      ->type_name("K/N")
      ->check(CheckShard, "");
  app.add_option("--layout", layout,
                 "mirror (the default) or sds: the shares of --shard as convert --layout sds "
                 "splits them, by station")
      ->type_name("LAYOUT")
      ->check(CLI::IsMember({"mirror", "sds"}));
  app.add_option("--files-from", filesFrom,
                 "List the files listed in FILE ('-': standard input), as convert --files-from "
                 "takes them, instead of searching SOURCE")
      ->type_name("FILE");
  app.add_flag("-0,--null", nullSeparated, "The paths of --files-from end with NUL, not newline");
  app.add_option("SOURCE", source, "Folder to search for record files")->required();
  app.footer(
      "Exit status: 0 when every file is ok, 1 when any is not, 2 for a usage error.\n"
      "In JSON, as in convert --report, a text that is not UTF-8 shows U+FFFD for each stray "
      "byte, and its exact bytes follow in base64 under its key plus _base64 (path_base64); "
      "CSV keeps names as they stand, but for a ' before a text cell that begins with =, +, -, "
      "@, TAB or CR, which a spreadsheet would run as a formula.");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    const int status = app.exit(error);
    return status == 0 ? kExitOk : kExitUsage;
  }

  if (source.empty()) {
    std::fprintf(stderr, "The source path is empty.\n");
    return kExitUsage;
  }
  // A path typed without any separator names a folder here; messages name it as it was typed.
  const std::string typedSource = source;
  if (!platform::HasSeparator(source)) source = platform::InCurrentFolder(source);
  if (nullSeparated && filesFrom.empty()) {
    std::fprintf(stderr, "tidewell-cli: -0 applies to --files-from only\n");
    return kExitUsage;
  }
  Shard shard;
  if (!shardText.empty()) ParseShard(shardText, shard);
  FileSelection selection;
  std::vector<std::string> listed;
  std::size_t refused = 0;
  if (!filesFrom.empty()) {
    std::string text, error;
    if (!ReadAll(filesFrom, text, error)) {
      std::fprintf(stderr, "tidewell-cli: cannot read %s: %s\n", filesFrom.c_str(), error.c_str());
      return kExitUsage;
    }
    listed = SplitList(text, nullSeparated ? '\0' : '\n');
    selection.list = [&](const std::string& folder) {
      ListedFiles files = ResolveListedFiles(listed, folder);
      KeepShard(files.refused, shard);
      refused = files.refused.size();
      const bool terminal = platform::IsTerminal(platform::Stream::Error);
      for (const auto& path : files.refused) {
        const std::string given = terminal ? EscapedName(path.given) : ShownPath(path.given);
        std::fprintf(stderr, "tidewell-cli: %s: %s, not listed\n", given.c_str(),
                     path.reason.c_str());
      }
      return std::move(files.files);
    };
  }
  selection.keep = [&](std::vector<std::string>& files, const std::string& folder) {
    if (layout == "sds") {
      KeepSdsShard(files, folder, shard);
    } else {
      KeepShard(files, folder, shard);
    }
  };
  std::vector<InventoryEntry> entries;
  if (!ListRecordFiles(source, entries, platform::RealSystem(), selection)) {
    SayWhyNotAFolder(typedSource);
    return kExitUsage;
  }

  const std::string text = format == "csv"    ? FormatCsv(entries)
                           : format == "json" ? FormatJson(entries)
                                              : FormatTable(entries);
  // A write that does not get through is told at the end, by CloseStandardOutput.
  PrintOutput(text);
  if (refused > 0) return kExitNotAllDone;
  for (const InventoryEntry& entry : entries) {
    if (entry.status != InventoryStatus::Ok) return kExitNotAllDone;
  }
  return kExitOk;
}

}  // namespace tidewell::cli
