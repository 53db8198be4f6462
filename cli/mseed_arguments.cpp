#include "cli/mseed_arguments.h"

#include <cmath>
#include <cstdlib>

#include "engine/mseed_writer.h"
#include "engine/seed_codes.h"

namespace tidewell::cli {

bool ParseDecimal(const std::string& text, double& value) {
  const std::size_t point = text.find('.');
  const bool digits =
      !text.empty() && text.find_first_not_of("0123456789.") == std::string::npos &&
      (point == std::string::npos || text.find('.', point + 1) == std::string::npos) && text != ".";
  if (!digits) return false;
  value = std::strtod(text.c_str(), nullptr);
  return std::isfinite(value);
}

std::string MakeMseedOptions(const MseedArguments& arguments, FormatId& format,
                             MseedOptions& options) {
  format = FormatId::Text;
  if (arguments.format != "mseed") {
    if (arguments.rateGiven || arguments.otherGiven) {
      return "--sample-rate, --network, --location, --channels, --record-length and --layout "
             "apply to --format mseed only";
    }
    return {};
  }
  if (!arguments.rateGiven) return "--format mseed needs --sample-rate HZ";
  if (!ParseDecimal(arguments.sampleRate, options.sampleRate) || options.sampleRate <= 0 ||
      !MseedRateFits(options.sampleRate)) {
    return "--sample-rate must be a positive number of samples per second (such as 100 or "
           "0.5): " +
           arguments.sampleRate;
  }
  options.network = arguments.network;
  if (!IsSeedCode(options.network, kNetworkCodeLength)) {
    return "--network must be 1 or 2 ASCII letters or digits: " + options.network;
  }
  options.location = arguments.location;
  if (!options.location.empty() && !IsSeedCode(options.location, kLocationCodeLength)) {
    return "--location must be empty or 1 or 2 ASCII letters or digits: " + options.location;
  }
  options.channels.clear();
  if (!arguments.channels.empty()) {
    std::size_t start = 0;
    for (;;) {
      const std::size_t comma = arguments.channels.find(',', start);
      options.channels.push_back(arguments.channels.substr(start, comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    if (options.channels.size() > 3) {
      return "--channels takes at most three codes, one per channel: " + arguments.channels;
    }
    for (const std::string& code : options.channels) {
      if (!IsSeedCode(code, kChannelCodeLength)) {
        return "--channels must be codes of 1 to 3 ASCII letters or digits, divided by commas: " +
               arguments.channels;
      }
    }
  }
  if (arguments.recordLength != "512" && arguments.recordLength != "4096") {
    return "--record-length must be 512 or 4096: " + arguments.recordLength;
  }
  options.recordLength = std::atoi(arguments.recordLength.c_str());
  if (arguments.layout != "mirror" && arguments.layout != "sds") {
    return "--layout must be mirror or sds: " + arguments.layout;
  }
  options.layout = arguments.layout == "sds" ? MseedLayout::Sds : MseedLayout::Mirror;
  format = options.layout == MseedLayout::Sds ? FormatId::SdsArchive : FormatId::MseedFiles;
  return {};
}

}  // namespace tidewell::cli
