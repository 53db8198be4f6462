#pragma once

// The rules of the miniSEED settings, one place for every host: the command line checks its
// options by them, the dialog its fields, each naming its own.

#include <optional>
#include <string>

#include "engine/mseed_options.h"
#include "engine/seed_codes.h"

namespace tidewell {

// The miniSEED settings as typed.
struct MseedSettingsText {
  std::string sampleRate;
  std::string network = kNoNetwork;
  std::string location;
  std::string channels;  // codes divided by commas; empty: DefaultChannelCodes
  std::string recordLength = "4096";
  std::string layout = "mirror";
};

// The setting a problem is about, for the host to name as it names it.
enum class MseedSetting { SampleRate, Network, Location, Channels, RecordLength, Layout };

struct MseedSettingsProblem {
  MseedSetting setting;
  std::string reason;  // what is wrong, without the setting's name: "must be 512 or 4096: 1024"
};

// Checks the settings and fills options from them, the codes upper case (as the FDSN writes
// them); the first problem found, or nothing.
std::optional<MseedSettingsProblem> CheckMseedSettings(const MseedSettingsText& text,
                                                       MseedOptions& options);

}  // namespace tidewell
