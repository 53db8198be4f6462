#pragma once

#include <string>

#include "batch/formats.h"
#include "engine/mseed_options.h"

namespace tidewell::cli {

// The miniSEED options of convert as typed; rateGiven and otherGiven tell which were typed at all.
struct MseedArguments {
  std::string format = "text";
  std::string sampleRate;
  std::string network = "XX";
  std::string location;
  std::string channels;
  std::string recordLength = "4096";
  std::string layout = "mirror";
  bool rateGiven = false;
  bool otherGiven = false;  // any of --network, --location, --channels, --record-length, --layout
};

// Checks the miniSEED options by CheckMseedSettings and fills options from them; the usage
// error's text, the option named, or empty.
std::string MakeMseedOptions(const MseedArguments& arguments, FormatId& format,
                             MseedOptions& options);

}  // namespace tidewell::cli
