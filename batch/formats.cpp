// The list of output formats, and each one's making.

#include "batch/formats.h"

#include "batch/sds_archive.h"
#include "engine/mseed_output.h"
#include "engine/text_output.h"

namespace tidewell {

namespace {

BatchFormat MakeText(const FormatChoice&, const std::string&, bool, platform::System&) {
  return {TextFormatFactory(), nullptr, nullptr};
}

BatchFormat MakeMseedFiles(const FormatChoice& choice, const std::string&, bool,
                           platform::System&) {
  return {[mseed = choice.mseed](platform::System& files, const ConvertSetup& setup) {
            return std::make_unique<MseedFormat>(files, setup, mseed);
          },
          nullptr, nullptr};
}

BatchFormat MakeSdsArchive(const FormatChoice& choice, const std::string& destination, bool sync,
                           platform::System& system) {
  auto archive = std::make_shared<SdsArchive>(destination, choice.mseed, sync, system);
  return {SdsFormat::Factory(archive), archive, [archive] { return archive->Flush().failed; }};
}

constexpr FormatEntry kFormats[] = {
    {FormatId::Text, "text", "Text files", false, true, MakeText},
    {FormatId::MseedFiles, "mseed", "miniSEED files", true, true, MakeMseedFiles},
    {FormatId::SdsArchive, "sds", "SDS archive", true, false, MakeSdsArchive},
};

}  // namespace

std::span<const FormatEntry> Formats() {
  return kFormats;
}

const FormatEntry& FormatOf(FormatId id) {
  for (const FormatEntry& entry : kFormats) {
    if (entry.id == id) return entry;
  }
  return kFormats[0];
}

BatchFormat MakeBatchFormat(const FormatChoice& choice, const std::string& destination, bool sync,
                            platform::System& system) {
  return FormatOf(choice.id).make(choice, destination, sync, system);
}

}  // namespace tidewell
