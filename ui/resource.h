#pragma once

// The dialog templates, string table and menu commands of the Qt dialog, as a resource file holds
// them.

#include <span>
#include <string>
#include <string_view>

namespace tidewell::ui {

// Identifiers of the program's resources.
inline constexpr int IDD_ABOUTBOX = 100;
inline constexpr int IDS_ABOUTBOX = 101;
inline constexpr int IDD_MAIN_DIALOG = 102;
inline constexpr int IDR_MAINFRAME = 128;
inline constexpr int IDC_STATIC = -1;
// The About box's OK button.
inline constexpr int IDOK = 1;

// The kinds of control a dialog template holds.
enum class ControlKind { Static, Icon, Edit, PushButton, DefPushButton, ProgressBar, DropDownList };

// One control of a dialog template; position and size are in dialog units (a drop-down list's
// height is its own, closed).
struct ControlTemplate {
  int id;
  ControlKind kind;
  std::string_view text;
  int x, y, cx, cy;
  bool visible = true;
};

// A dialog's caption, client size in dialog units, frame and controls in tab order.
struct DialogTemplate {
  int id;
  std::string_view caption;
  int cx, cy;
  bool sizingBorder;
  std::span<const ControlTemplate> controls;
};

// The template of a dialog resource, or null when there is none of that identifier.
const DialogTemplate* FindDialogTemplate(int id);

// A text of the string table; empty when there is none of that identifier.
std::string LoadString(int id);

}  // namespace tidewell::ui
