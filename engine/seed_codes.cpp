/*
 * Checks and normalizes trace codes, and derives default channel codes from a sample rate by way
 * of its band letter. The letter ranges are spelled out, so the locale has no say in what passes
 * or changes.
 */
#include "engine/seed_codes.h"

#include <algorithm>

namespace tidewell {

bool IsSeedCode(const std::string& code, std::size_t longest) {
  return !code.empty() && code.size() <= longest &&
         std::all_of(code.begin(), code.end(), [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
         });
}

std::string UpperCaseCode(std::string code) {
  for (char& c : code) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return code;
}

char BandCode(double rate) {
  struct Band {
    double from;
    bool inclusive;
    char code;
  };
  // Rows descend and the first match wins, so their order matters: 100 fails 250, passes 80 and
  // gives H. Exactly 1 fails its exclusive bound and gives L.
  constexpr Band kBands[] = {{5000, true, 'J'},   {1000, true, 'F'},    {250, true, 'C'},
                             {80, true, 'H'},     {10, true, 'B'},      {1, false, 'M'},
                             {0.1, false, 'L'},   {0.01, false, 'V'},   {0.001, false, 'U'},
                             {0.0001, true, 'R'}, {0.00001, true, 'P'}, {0.000001, true, 'T'}};
  for (const Band& band : kBands) {
    if (band.inclusive ? rate >= band.from : rate > band.from) return band.code;
  }
  // Zero, negative and NaN rates fail every comparison and end here too.
  return 'Q';
}

std::vector<std::string> DefaultChannelCodes(double rate, int count) {
  constexpr char kComponents[] = {'Z', 'N', 'E'};
  std::vector<std::string> codes;
  for (int i = 0; i < count && i < 3; ++i) {
    codes.push_back(std::string{BandCode(rate), 'H', kComponents[i]});
  }
  return codes;
}

}  // namespace tidewell
