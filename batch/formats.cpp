// The list of output formats, and each one's making.

#include "batch/formats.h"

#include "batch/sds_archive.h"
#include "engine/mseed_output.h"
#include "engine/text_output.h"

namespace tidewell {

namespace {

BatchFormat MakeText(const FormatChoice&, const std::string&, bool, platform::System&) {
  return {TextFormatFactory(), nullptr};
}

BatchFormat MakeMseedFiles(const FormatChoice& choice, const std::string&, bool,
                           platform::System&) {
  // The lambda holds its own shared pointer to the options, so they outlive the choice they came
  // from for as long as the factory is kept.
  return {[mseed = choice.mseed](platform::System& files, const ConvertSetup& setup) {
            return std::make_unique<MseedFormat>(files, setup, mseed);
          },
          nullptr};
}

BatchFormat MakeSdsArchive(const FormatChoice& choice, const std::string& destination, bool sync,
                           platform::System& system) {
  // One archive goes both into the factory and into the result, so every converter adds to the
  // same day files that the batch's end then writes.
  auto archive = std::make_shared<SdsArchive>(destination, choice.mseed, sync, system);
  return {SdsFormat::Factory(archive), archive};
}

// The order is what the dialog shows, and the text format must stay first because FormatOf falls
// back to the first row.
constexpr FormatEntry kFormats[] = {
    {FormatId::Text, "text", "a text file per record file (the default)", "Text files", false,
     MakeText},
    {FormatId::MseedFiles, "mseed",
     "a miniSEED 2.4 file per record file, one trace per channel, the start from the header's "
     "stamps (--layout sds: the day files of an SDS archive instead)",
     "miniSEED files", true, MakeMseedFiles},
    {FormatId::SdsArchive, "sds", "the day files of an SDS archive below DESTINATION",
     "SDS archive", true, MakeSdsArchive},
};

}  // namespace

std::span<const FormatEntry> Formats() {
  return kFormats;
}

const FormatEntry& FormatOf(FormatId id) {
  for (const FormatEntry& entry : kFormats) {
    if (entry.id == id) return entry;
  }
  // Reached only for an id without a row in the table.
  return kFormats[0];
}

// The match is exact, case included; the pointer leads into the static table and stays valid
// throughout the run.
const FormatEntry* FindFormat(std::string_view name) {
  for (const FormatEntry& entry : kFormats) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

std::string FormatNames(const char* last) {
  std::string names;
  for (std::size_t i = 0; i < std::size(kFormats); ++i) {
    // With three names and " or " as last, the second gets ", " before it and the third " or ".
    if (i > 0) names += i + 1 == std::size(kFormats) ? last : ", ";
    names += kFormats[i].name;
  }
  return names;
}

BatchFormat MakeBatchFormat(const FormatChoice& choice, const std::string& destination, bool sync,
                            platform::System& system) {
  return FormatOf(choice.id).make(choice, destination, sync, system);
}

}  // namespace tidewell
