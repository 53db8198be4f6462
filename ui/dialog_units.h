#pragma once

// Builds a Qt dialog from a template measured in dialog units, as Windows lays one out.

#include <QRect>
#include <map>

#include "ui/resource.h"

class QDialog;
class QFont;
class QWidget;

namespace tidewell::ui {

// The dialog units of a font: a horizontal unit is a quarter of the font's average character
// width, a vertical unit an eighth of its character height.
class DialogUnits {
 public:
  explicit DialogUnits(const QFont& font);

  int BaseX() const { return m_baseX; }  // average character width, in pixels
  int BaseY() const { return m_baseY; }  // character height, in pixels

  // A rectangle in dialog units, in pixels; edges are mapped one by one, so that controls that
  // touch in dialog units still touch.
  QRect MapDialogRect(int x, int y, int cx, int cy) const;

 private:
  int m_baseX;
  int m_baseY;
};

// Gives `dialog` the caption, size and controls of a template, measured in the dialog's font.
// Returns the controls that carry an identifier.
std::map<int, QWidget*> CreateDialogControls(QDialog& dialog, const DialogTemplate& dialogTemplate);

}  // namespace tidewell::ui
