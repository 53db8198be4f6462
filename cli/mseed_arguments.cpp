/*
 * Turns the typed miniSEED options into checked MseedOptions and an output format, or into the
 * text of a usage error. The format decides first whether the options apply at all;
 * CheckMseedSettings then judges their values, and its problem is reported under the option's
 * command-line name. The results count only when the returned text is empty.
 */
#include "cli/mseed_arguments.h"

#include "batch/mseed_settings.h"

namespace tidewell::cli {

namespace {

const char* OptionOf(MseedSetting setting) {
  switch (setting) {
    case MseedSetting::SampleRate:
      return "--sample-rate";
    case MseedSetting::Network:
      return "--network";
    case MseedSetting::Location:
      return "--location";
    case MseedSetting::Channels:
      return "--channels";
    case MseedSetting::RecordLength:
      return "--record-length";
    case MseedSetting::Layout:
      return "--layout";
  }
  return "";
}

}  // namespace

std::string MakeMseedOptions(const MseedArguments& arguments, FormatId& format,
                             MseedOptions& options) {
  const FormatEntry* chosen = FindFormat(arguments.format);
  // An unknown name becomes text without an error, so the caller has to refuse such names itself.
  format = chosen != nullptr ? chosen->id : FormatId::Text;
  if (chosen == nullptr || !chosen->timed) {
    if (arguments.rateGiven || arguments.otherGiven) {
      return "--sample-rate, --network, --location, --channels, --record-length and --layout "
             "apply to --format mseed or sds only";
    }
    return {};
  }
  if (!arguments.rateGiven) return "--format " + arguments.format + " needs --sample-rate HZ";
  const std::optional<MseedSettingsProblem> problem =
      CheckMseedSettings({.sampleRate = arguments.sampleRate,
                          .network = arguments.network,
                          .location = arguments.location,
                          .channels = arguments.channels,
                          .recordLength = arguments.recordLength,
                          .layout = arguments.layout},
                         options);
  if (problem) return std::string(OptionOf(problem->setting)) + " " + problem->reason;
  // --format mseed --layout sds is the SDS archive too.
  if (format == FormatId::SdsArchive) options.layout = MseedLayout::Sds;
  // With the line above, this keeps format and layout in step, whichever of the two asked for the
  // archive.
  if (options.layout == MseedLayout::Sds) format = FormatId::SdsArchive;
  return {};
}

}  // namespace tidewell::cli
