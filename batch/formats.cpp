// The list of output formats, and each one's making.

#include "batch/formats.h"

#include "batch/sds_archive.h"
#include "engine/mseed_output.h"
#include "engine/text_output.h"

namespace tidewell {

namespace {

constexpr FormatEntry kFormats[] = {
    {FormatId::Text, "Text files", false},
    {FormatId::MseedFiles, "miniSEED files", true},
    {FormatId::SdsArchive, "SDS archive", true},
};

}  // namespace

std::span<const FormatEntry> Formats() {
  return kFormats;
}

BatchFormat MakeBatchFormat(const FormatChoice& choice, const std::string& destination, bool sync,
                            platform::System& system) {
  switch (choice.id) {
    case FormatId::Text:
      return {TextFormatFactory(), nullptr};
    case FormatId::MseedFiles:
      return {[mseed = choice.mseed](platform::System& files, const ConvertSetup& setup) {
                return std::make_unique<MseedFormat>(files, setup, mseed);
              },
              nullptr};
    case FormatId::SdsArchive: {
      auto archive = std::make_shared<SdsArchive>(destination, choice.mseed, sync, system);
      return {SdsFormat::Factory(archive), archive};
    }
  }
  return {TextFormatFactory(), nullptr};
}

}  // namespace tidewell
