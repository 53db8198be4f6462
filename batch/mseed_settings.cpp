/*
 * Turns the typed miniSEED settings into MseedOptions, checking them in a fixed order and stopping
 * at the first that breaks a rule. Each value is stored as the checks go along, so after a
 * returned problem the options may be partly filled, and they are complete only when nothing is
 * returned. The reason quotes the typed text but leaves the setting's name to the host.
 */
#include "batch/mseed_settings.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "engine/mseed_writer.h"

namespace tidewell {

namespace {

// A positive decimal number, digits with at most one point: no sign, exponent, hex or "inf".
bool ParseRate(const std::string& text, double& rate) {
  const std::size_t point = text.find('.');
  // strtod alone would accept a sign, an exponent or "inf" and ignore trailing text, so the
  // characters are checked first. "1.2.3" fails on its second point, while ".5" and "5." pass.
  const bool digits =
      !text.empty() && text.find_first_not_of("0123456789.") == std::string::npos &&
      (point == std::string::npos || text.find('.', point + 1) == std::string::npos) && text != ".";
  if (!digits) return false;
  rate = std::strtod(text.c_str(), nullptr);
  // Digits alone can still give zero ("0.0") or, when there are very many, overflow to infinity.
  return std::isfinite(rate) && rate > 0;
}

}  // namespace

std::optional<MseedSettingsProblem> CheckMseedSettings(const MseedSettingsText& text,
                                                       MseedOptions& options) {
  // The order matters: MseedRateFits sees only a rate that ParseRate has accepted and stored.
  if (!ParseRate(text.sampleRate, options.sampleRate) || !MseedRateFits(options.sampleRate)) {
    return MseedSettingsProblem{
        MseedSetting::SampleRate,
        "must be a positive number of samples per second (such as 100 or 0.5): " + text.sampleRate};
  }
  if (!IsSeedCode(text.network, kNetworkCodeLength)) {
    return MseedSettingsProblem{MseedSetting::Network,
                                "must be 1 or 2 ASCII letters or digits: " + text.network};
  }
  options.network = UpperCaseCode(text.network);
  // Unlike the network, the location may be left empty, so only typed text is checked.
  if (!text.location.empty() && !IsSeedCode(text.location, kLocationCodeLength)) {
    return MseedSettingsProblem{
        MseedSetting::Location,
        "must be empty or 1 or 2 ASCII letters or digits: " + text.location};
  }
  options.location = UpperCaseCode(text.location);
  // The codes are appended below, so those of an earlier call must go first; an empty text leaves
  // the list empty.
  options.channels.clear();
  if (!text.channels.empty()) {
    for (std::size_t start = 0;;) {
      const std::size_t comma = text.channels.find(',', start);
      // After the last comma, comma is npos and the huge length is cut to the rest of the text.
      // "bhz,bhn" gives the parts at 0 and 4; a trailing comma adds an empty code, which goes
      // through the checks below too.
      options.channels.push_back(UpperCaseCode(text.channels.substr(start, comma - start)));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    if (options.channels.size() > 3) {
      return MseedSettingsProblem{MseedSetting::Channels,
                                  "takes at most three codes, one per channel: " + text.channels};
    }
    for (const std::string& code : options.channels) {
      if (!IsSeedCode(code, kChannelCodeLength)) {
        return MseedSettingsProblem{
            MseedSetting::Channels,
            "must be codes of 1 to 3 ASCII letters or digits, divided by commas: " + text.channels};
      }
    }
    // The codes are compared after UpperCaseCode, so "bhz,BHZ" counts as one code given twice.
    for (const std::string& code : options.channels) {
      if (std::count(options.channels.begin(), options.channels.end(), code) > 1) {
        return MseedSettingsProblem{
            MseedSetting::Channels,
            "gives " + code + " twice; each channel needs a code of its own: " + text.channels};
      }
    }
  }
  // The text must match exactly, so "0512" is refused and atoi below can only yield 512 or 4096.
  if (text.recordLength != "512" && text.recordLength != "4096") {
    return MseedSettingsProblem{MseedSetting::RecordLength,
                                "must be 512 or 4096: " + text.recordLength};
  }
  options.recordLength = std::atoi(text.recordLength.c_str());
  if (text.layout != "mirror" && text.layout != "sds") {
    return MseedSettingsProblem{MseedSetting::Layout, "must be mirror or sds: " + text.layout};
  }
  // Only two names get this far, so whatever is not "sds" is "mirror"; a new layout needs a change
  // here as well as in the check above.
  options.layout = text.layout == "sds" ? MseedLayout::Sds : MseedLayout::Mirror;
  return std::nullopt;
}

}  // namespace tidewell
