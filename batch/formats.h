#pragma once

// The output formats a batch can write, listed once: the command line and the dialog offer them
// from here, and a new format is its own class and one line in the list.

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "engine/converter.h"
#include "engine/mseed_options.h"

namespace tidewell {

class SdsArchive;

enum class FormatId {
  Text,        // a text file per record file (the default)
  MseedFiles,  // a miniSEED file per record file, where its text would be
  SdsArchive,  // the day files of an SDS archive below the destination
};

// What a batch's format is made from: the format, and for the timed formats how samples become
// miniSEED.
struct FormatChoice {
  FormatId id = FormatId::Text;
  std::shared_ptr<const MseedOptions> mseed;  // the timed formats
};

// A batch's format: the factory of its converters' instances and, for an archive, the archive
// they share, whose day files are written when the batch ends.
struct BatchFormat {
  FormatFactory factory;
  std::shared_ptr<SdsArchive> archive;  // SdsArchive alone
};

struct FormatEntry {
  FormatId id;
  const char* name;   // as the command line spells it
  const char* help;   // what it is, for the command line's help
  const char* label;  // as the dialog lists it
  bool timed;         // needs a sample rate and the miniSEED codes
  BatchFormat (*make)(const FormatChoice& choice, const std::string& destination, bool sync,
                      platform::System& system);
};

// The formats in the order the dialog lists them: a new format is a line here (formats.cpp).
std::span<const FormatEntry> Formats();
const FormatEntry& FormatOf(FormatId id);
// The format the command line names `name`, or null.
const FormatEntry* FindFormat(std::string_view name);
// The names of the formats, the last two joined by `last`: "text, mseed or sds".
std::string FormatNames(const char* last);

BatchFormat MakeBatchFormat(const FormatChoice& choice, const std::string& destination, bool sync,
                            platform::System& system = platform::RealSystem());

}  // namespace tidewell
