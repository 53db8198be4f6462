#pragma once

// The main window's own texts, which every view shows as they stand: its title, its menus and the
// commands they give, and which controls take a dropped folder.

#include <array>
#include <string>
#include <vector>

#include "dialog/control_ids.h"

namespace tidewell {

inline constexpr char kWindowTitle[] = "Tidewell (v.Beta)";
// The item the system menu ends with, after a separator.
inline constexpr char kAboutMenuText[] = "&About Tidewell...";

// The labels beside the output format's controls, as both templates show them; a setting's
// problem is told with its label.
inline constexpr char kFormatLabel[] = "Output format:";
inline constexpr char kSampleRateLabel[] = "Sample rate (Hz):";
inline constexpr char kNetworkLabel[] = "Network:";
inline constexpr char kLocationLabel[] = "Location:";
inline constexpr char kChannelsLabel[] = "Channels:";
// The miniSEED settings' boxes, in their order on the screen.
inline constexpr std::array kMseedSettingBoxes = {IDC_SAMPLE_RATE, IDC_NETWORK, IDC_LOCATION,
                                                  IDC_CHANNELS};

// The message for a miniSEED setting that its box gets wrong: its label, then what is wrong.
std::string SettingProblemText(int box, const std::string& reason);

// The commands of the window's menus, by the system menu's numbers for them.
enum class MenuCommand : unsigned {
  Separator = 0,
  About = 0x0010,
  Preview = 0x0020,
  KeepExisting = 0x0030,
  OpenOutputFolder = 0x0040,
  Close = 0xF060,
};

struct MenuItem {
  MenuCommand command = MenuCommand::Separator;
  std::string text;  // empty for a separator
  bool checked = false;
  bool operator==(const MenuItem&) const = default;
};

// The controls a folder can be dropped on: the path boxes and their Browse buttons.
inline constexpr std::array kDropTargets = {IDC_SOURCE_PATH, IDC_BROWSE_SOURCE, IDC_DEST_PATH,
                                            IDC_BROWSE_DEST};

// The path box a folder dropped on a control fills, or 0 for a control that takes none.
int DropTargetBox(int controlId);

// The window's menu with Keep existing as it stands. `standsInForSystemMenu`: where the window
// manager owns the title bar's menu, the window's own begins with Close and ends with About.
std::vector<MenuItem> WindowMenu(bool keepExisting, bool standsInForSystemMenu);

}  // namespace tidewell
