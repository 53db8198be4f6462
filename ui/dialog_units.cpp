#include "ui/dialog_units.h"

#include <QComboBox>
#include <QDialog>
#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include "ui/tidewell_icon.h"

namespace tidewell::ui {

namespace {

// a * b / c rounded half away from zero, for the non-negative values of a layout.
int MulDiv(int a, int b, int c) {
  return (2 * a * b + c) / (2 * c);
}

QWidget* CreateControl(QDialog& dialog, const ControlTemplate& control) {
  const QString text =
      QString::fromUtf8(control.text.data(), static_cast<qsizetype>(control.text.size()));
  switch (control.kind) {
    case ControlKind::Static: {
      auto* label = new QLabel(text, &dialog);
      label->setTextFormat(Qt::PlainText);
      label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      label->setWordWrap(true);
      return label;
    }
    case ControlKind::Icon: {
      auto* label = new QLabel(&dialog);
      label->setPixmap(LoadIcon(IDR_MAINFRAME).pixmap(kIconSize, kIconSize));
      return label;
    }
    case ControlKind::Edit:
      return new QLineEdit(text, &dialog);
    case ControlKind::PushButton:
    case ControlKind::DefPushButton: {
      auto* button = new QPushButton(text, &dialog);
      // No button becomes the default just by having the focus; the dialog itself sends Enter to
      // a focused button.
      button->setAutoDefault(false);
      button->setDefault(control.kind == ControlKind::DefPushButton);
      return button;
    }
    case ControlKind::DropDownList:
      return new QComboBox(&dialog);
    case ControlKind::ProgressBar: {
      auto* progress = new QProgressBar(&dialog);
      progress->setTextVisible(false);
      progress->setRange(0, 100);
      progress->setValue(0);
      return progress;
    }
  }
  return nullptr;
}

}  // namespace

DialogUnits::DialogUnits(const QFont& font) {
  const QFontMetrics metrics(font);
  // The average width of the letters, rounded, as the system measures a dialog font.
  const int alphabet = metrics.horizontalAdvance(
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  m_baseX = (alphabet / 26 + 1) / 2;
  m_baseY = metrics.height();
}

QRect DialogUnits::MapDialogRect(int x, int y, int cx, int cy) const {
  const int left = MulDiv(x, m_baseX, 4);
  const int top = MulDiv(y, m_baseY, 8);
  const int right = MulDiv(x + cx, m_baseX, 4);
  const int bottom = MulDiv(y + cy, m_baseY, 8);
  return QRect(left, top, right - left, bottom - top);
}

std::map<int, QWidget*> CreateDialogControls(QDialog& dialog,
                                             const DialogTemplate& dialogTemplate) {
  const DialogUnits units(dialog.font());
  dialog.setWindowTitle(QString::fromUtf8(dialogTemplate.caption.data(),
                                          static_cast<qsizetype>(dialogTemplate.caption.size())));
  const QSize client = units.MapDialogRect(0, 0, dialogTemplate.cx, dialogTemplate.cy).size();
  if (dialogTemplate.sizingBorder) {
    dialog.resize(client);
    // Never smaller than the template, so that no control is cut off.
    dialog.setMinimumSize(client);
  } else {
    dialog.setFixedSize(client);
  }

  std::map<int, QWidget*> controls;
  QLabel* lastLabel = nullptr;
  for (const ControlTemplate& control : dialogTemplate.controls) {
    QWidget* widget = CreateControl(dialog, control);
    // An edit box or a list is named by the static text before it, as a screen reader expects.
    if (control.kind == ControlKind::Static) lastLabel = qobject_cast<QLabel*>(widget);
    if ((control.kind == ControlKind::Edit || control.kind == ControlKind::DropDownList) &&
        lastLabel != nullptr) {
      widget->setAccessibleName(lastLabel->text().trimmed());
      lastLabel->setBuddy(widget);
    }
    QRect place = units.MapDialogRect(control.x, control.y, control.cx, control.cy);
    // An icon control takes the size of its icon.
    if (control.kind == ControlKind::Icon) place.setSize(QSize(kIconSize, kIconSize));
    widget->setGeometry(place);
    if (!control.visible) widget->setVisible(false);
    if (control.id != IDC_STATIC) controls[control.id] = widget;
  }
  return controls;
}

}  // namespace tidewell::ui
