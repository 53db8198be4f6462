#pragma once

// What miniSEED output is asked for: the codes, the rate, the layout below the destination.

#include <string>
#include <vector>

namespace tidewell {

// Where miniSEED goes below the destination.
enum class MseedLayout {
  Mirror,  // one file per record file, where its text would be, named NAME.mseed
  Sds,     // day files of an SDS archive: YEAR/NET/STA/CHAN.D/NET.STA.LOC.CHAN.D.YEAR.DOY
};

// The record lengths miniSEED is written in.
inline constexpr int kMseedRecordLengths[] = {512, 4096};

// How samples become miniSEED; the codes are checked before a batch begins.
struct MseedOptions {
  double sampleRate = 0;  // samples per second of every channel
  std::string network = "XX";
  std::string location;               // empty, or one or two letters or digits
  std::vector<std::string> channels;  // a code per channel; empty: DefaultChannelCodes
  int recordLength = 4096;
  MseedLayout layout = MseedLayout::Mirror;
};

}  // namespace tidewell
