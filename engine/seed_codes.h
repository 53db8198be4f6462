#pragma once

// The network, station, location and channel codes of miniSEED, and the channel codes made from a
// sample rate.

#include <cstddef>
#include <string>
#include <vector>

namespace tidewell {

// The codes that name one trace.
struct TraceCodes {
  std::string network;
  std::string station;
  std::string location;
  std::string channel;
};

// The longest codes of miniSEED 2.4's fixed header.
inline constexpr std::size_t kNetworkCodeLength = 2;
inline constexpr std::size_t kStationCodeLength = 5;
inline constexpr std::size_t kLocationCodeLength = 2;
inline constexpr std::size_t kChannelCodeLength = 3;

// The network code of data that belongs to no registered network.
inline constexpr char kNoNetwork[] = "XX";

// Whether code is 1 to `longest` ASCII letters and digits.
bool IsSeedCode(const std::string& code, std::size_t longest);

// A code as the FDSN writes it: its ASCII letters upper case.
std::string UpperCaseCode(std::string code);

// The FDSN band code for a sample rate, for a sensor of long period (corner at 10 s or more):
// J from 5000 Hz, F from 1000, C from 250, H from 80, B from 10, M above 1, L above 0.1, V above
// 0.01, U above 0.001, R from 0.0001, P from 0.00001, T from 0.000001, Q below.
char BandCode(double rate);

// The channel codes given to `count` channels when the user gives none: the band code, H (a
// high-gain seismometer), and Z, N, E in the record's sample order.
std::vector<std::string> DefaultChannelCodes(double rate, int count);

}  // namespace tidewell
