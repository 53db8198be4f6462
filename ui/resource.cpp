/*
 * Holds the layouts of the main dialog and the about box as compile-time constants and hands them
 * out by identifier. Each control row gives an identifier, a kind and a text, then x, y, width and
 * height in dialog units.
 */
#include "ui/resource.h"

#include <array>

#include "dialog/control_ids.h"
#include "dialog/window_texts.h"

namespace tidewell::ui {

namespace {

using enum ControlKind;

// Captions share IDC_STATIC, so a control that code must find needs an identifier of its own. The
// right column ends at 251 + 62 = 313, a margin of 7 in the width of 320. Captions in the settings
// rows sit 3 units below their fields to share a centre: 205 + 8 / 2 and 202 + 14 / 2 are both
// 209.
constexpr std::array kMainDialogControls = {
    ControlTemplate{IDC_STATIC, Static,
                    "Select the source path. All the included files will be converted.", 7, 18, 235,
                    12},
    ControlTemplate{IDC_SOURCE_PATH, Edit, "", 7, 30, 235, 16},
    ControlTemplate{IDC_BROWSE_SOURCE, PushButton, "Browse...", 251, 30, 62, 16},
    ControlTemplate{IDC_STATIC, Static, "Select the destination path. ", 7, 54, 235, 12},
    ControlTemplate{IDC_DEST_PATH, Edit, "", 7, 66, 235, 16},
    ControlTemplate{IDC_BROWSE_DEST, PushButton, "Browse...", 251, 66, 62, 16},
    ControlTemplate{IDC_STATUS, Static, "1 file(s) selected", 7, 91, 166, 13},
    ControlTemplate{IDC_PROGRESS, ProgressBar, "", 7, 104, 235, 12},
    ControlTemplate{IDC_CURRENT_FILE, Static, "c0001143.r15............successfully converted", 7,
                    122, 235, 10},
    ControlTemplate{IDC_START, PushButton, "Start", 7, 177, 62, 16},
    ControlTemplate{IDC_STOP, PushButton, "Stop", 79, 177, 62, 16},
    ControlTemplate{IDC_VIEW_REPORT, PushButton, "View Report", 251, 102, 62, 16},
    ControlTemplate{IDC_EXIT, PushButton, "Exit", 251, 177, 62, 16},
    // The output format and the miniSEED settings, below the buttons, row by row.
    ControlTemplate{IDC_STATIC, Static, kFormatLabel, 7, 205, 56, 8},
    ControlTemplate{IDC_FORMAT, DropDownList, "", 66, 202, 110, 14},
    ControlTemplate{IDC_STATIC, Static, kSampleRateLabel, 184, 205, 64, 8},
    ControlTemplate{IDC_SAMPLE_RATE, Edit, "", 251, 202, 62, 14},
    ControlTemplate{IDC_STATIC, Static, kNetworkLabel, 7, 225, 34, 8},
    ControlTemplate{IDC_NETWORK, Edit, "", 44, 222, 24, 14},
    ControlTemplate{IDC_STATIC, Static, kLocationLabel, 76, 225, 36, 8},
    ControlTemplate{IDC_LOCATION, Edit, "", 114, 222, 24, 14},
    ControlTemplate{IDC_STATIC, Static, kChannelsLabel, 212, 225, 36, 8},
    ControlTemplate{IDC_CHANNELS, Edit, "", 251, 222, 62, 14},
    ControlTemplate{IDC_PROGRESS_TEXT, Static, "", 7, 249, 306, 10},
};

constexpr std::array kAboutBoxControls = {
    ControlTemplate{IDC_STATIC, Icon, "", 14, 14, 21, 20},
    ControlTemplate{IDC_STATIC, Static, "Tidewell, Version 1.0", 42, 14, 114, 8},
    ControlTemplate{IDC_STATIC, Static, "Copyright (C) 2026", 42, 26, 114, 8},
    ControlTemplate{IDOK, DefPushButton, "OK", 113, 41, 50, 14},
};

// The height follows from the last row: 249 + 10 plus a margin of 7 is 266, so a row added below
// needs a taller dialog.
constexpr DialogTemplate kMainDialog{IDD_MAIN_DIALOG,    "Tidewell", 320, 266, true,
                                     kMainDialogControls};
constexpr DialogTemplate kAboutBox{IDD_ABOUTBOX, "About Tidewell", 170, 62,
                                   false,        kAboutBoxControls};

}  // namespace

// The result points to a constant that lives as long as the program, so the caller must not free
// it. An unknown identifier gives null, which has to be checked before use.
const DialogTemplate* FindDialogTemplate(int id) {
  if (id == IDD_MAIN_DIALOG) return &kMainDialog;
  if (id == IDD_ABOUTBOX) return &kAboutBox;
  return nullptr;
}

// An unknown identifier gives an empty string, not an error.
std::string LoadString(int id) {
  return id == IDS_ABOUTBOX ? kAboutMenuText : "";
}

}  // namespace tidewell::ui
