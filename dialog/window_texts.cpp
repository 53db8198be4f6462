/*
 * Answers lookups for the main window: the path box a dropped folder fills, the sentence for a
 * wrong setting, and the items of the menu. Nothing here keeps state; each answer is built from
 * the arguments and fixed texts.
 */
#include "dialog/window_texts.h"

namespace tidewell {

int DropTargetBox(int controlId) {
  switch (controlId) {
    case IDC_SOURCE_PATH:
    case IDC_BROWSE_SOURCE:
      return IDC_SOURCE_PATH;
    case IDC_DEST_PATH:
    case IDC_BROWSE_DEST:
      return IDC_DEST_PATH;
    default:
      return 0;
  }
}

std::string SettingProblemText(int box, const std::string& reason) {
  std::string label;
  switch (box) {
    case IDC_SAMPLE_RATE:
      label = kSampleRateLabel;
      break;
    case IDC_NETWORK:
      label = kNetworkLabel;
      break;
    case IDC_LOCATION:
      label = kLocationLabel;
      break;
    // Takes in the channels box and any other id, so the label is not empty when its last
    // character is removed below.
    default:
      label = kChannelsLabel;
      break;
  }
  // The label without its colon begins the sentence.
  label.pop_back();
  return label + " " + reason;
}

std::vector<MenuItem> WindowMenu(bool keepExisting, bool standsInForSystemMenu) {
  std::vector<MenuItem> menu;
  if (standsInForSystemMenu) menu.push_back({MenuCommand::Close, "&Close"});
  menu.push_back({MenuCommand::Preview, "&Preview a record file..."});
  // A default MenuItem is a separator.
  menu.push_back({});
  // Off until chosen, and then on until chosen again or the program ends.
  menu.push_back({MenuCommand::KeepExisting, "&Keep existing text files", keepExisting});
  menu.push_back({MenuCommand::OpenOutputFolder, "&Open output folder"});
  if (standsInForSystemMenu) {
    menu.push_back({});
    menu.push_back({MenuCommand::About, kAboutMenuText});
  }
  return menu;
}

}  // namespace tidewell
