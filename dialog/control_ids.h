#pragma once

namespace tidewell {

// The identifiers of the main dialog's controls, by which its core and every view name them.
inline constexpr int IDC_SOURCE_PATH = 1000;
inline constexpr int IDC_BROWSE_SOURCE = 1001;
inline constexpr int IDC_DEST_PATH = 1002;
inline constexpr int IDC_BROWSE_DEST = 1003;
inline constexpr int IDC_STATUS = 1004;
inline constexpr int IDC_PROGRESS = 1005;
inline constexpr int IDC_CURRENT_FILE = 1006;
inline constexpr int IDC_START = 1007;
inline constexpr int IDC_STOP = 1008;
inline constexpr int IDC_VIEW_REPORT = 1009;
inline constexpr int IDC_EXIT = 1010;
// The output format, a drop-down list, and the miniSEED settings of the timed formats.
inline constexpr int IDC_FORMAT = 1011;
inline constexpr int IDC_SAMPLE_RATE = 1012;
inline constexpr int IDC_NETWORK = 1013;
inline constexpr int IDC_LOCATION = 1014;
inline constexpr int IDC_CHANNELS = 1015;
// Static text below the others: files done, the rate and the time left.
inline constexpr int IDC_PROGRESS_TEXT = 1016;

}  // namespace tidewell
