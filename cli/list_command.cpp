// tidewell-cli list: what every record file below a folder holds, from its header alone.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>
#include <vector>

#include "batch/record_inventory.h"
#include "cli/commands.h"
#include "cli/listing_format.h"

namespace tidewell::cli {

int RunList(int argc, char** argv) {
  CLI::App app{
      "Lists every file below SOURCE named like a record file (*.r00 to *.r99), in the order a "
      "conversion takes them, with what its header says: station, stamps, samples per record, "
      "records, the text file it would become, and whether it can be converted.",
      "tidewell-cli list"};
  std::string source;
  std::string format = "table";
  app.add_option("--format", format,
                 "table (aligned, with totals), csv (RFC 4180) or json "
                 "(JSON Lines)")
      ->check(CLI::IsMember({"table", "csv", "json"}));
  app.add_option("SOURCE", source, "Folder to search for record files")->required();
  app.footer(
      "Exit status: 0 when every file is ok, 1 when any is not, 2 for a usage error.\n"
      "In JSON, bytes of a name that are not UTF-8 are written as \\udc80 to \\udcff "
      "(surrogateescape); CSV keeps them as they stand.");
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
  // A path typed without any separator names a folder here.
  if (source.find('/') == std::string::npos) source = "./" + source;
  std::vector<InventoryEntry> entries;
  if (!ListRecordFiles(source, entries)) {
    SayWhyNotAFolder(source);
    return kExitUsage;
  }

  const std::string text = format == "csv"    ? FormatCsv(entries)
                           : format == "json" ? FormatJson(entries)
                                              : FormatTable(entries);
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    std::perror("tidewell-cli: standard output");
    return kExitNotAllDone;
  }
  for (const InventoryEntry& entry : entries) {
    if (entry.status != InventoryStatus::Ok) return kExitNotAllDone;
  }
  return kExitOk;
}

}  // namespace tidewell::cli
