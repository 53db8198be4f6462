#pragma once

// The message boxes, pickers and file manager the Qt dialog opens, each with a seam that lets the
// tests answer it without showing it.

#include <QString>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dialog/dialog_view.h"

class QMessageBox;
class QWidget;

namespace tidewell::ui {

// Message boxes with the application's name as caption. Tests answer them without showing them.
class MessageBox {
 public:
  // A box as the program asked for it.
  struct Asked {
    std::string text;
    BoxType type;
    bool operator==(const Asked&) const = default;
  };

  // Shows text in a box of the given type and returns the button pressed.
  static BoxAnswer Show(QWidget* parent, const std::string& text, BoxType type);

  // Builds the box that Show runs: icon and buttons from the type, the application's name as
  // caption.
  static std::unique_ptr<QMessageBox> Build(QWidget* parent, const QString& text, BoxType type);

  // The next box is answered with `answer` instead of being shown; answers queue up.
  static void SetNextAnswer(BoxAnswer answer);
  // When set, no box is ever shown: one without a queued answer gets OK, or No to a question.
  static void SetUnattended(bool unattended);
  // The boxes asked for since the last call, shown or not.
  static std::vector<Asked> TakeAsked();

 private:
  static std::deque<BoxAnswer> s_answers;
  static bool s_unattended;
  static std::vector<Asked> s_asked;
};

// The folder picker of the Browse buttons. Tests give its results without showing it.
class FolderDialog {
 public:
  // Lets the user pick a folder in the dialog "Select Folder", which starts in `startIn` when
  // that folder exists; nothing when it is cancelled.
  static std::optional<std::string> Pick(QWidget* parent, const std::string& startIn = {});

  // The next picker gives `folder` (nothing: cancelled) instead of being shown; results queue up.
  static void SetNextFolder(std::optional<std::string> folder);
  // When set, no picker is ever shown: one without a queued result is cancelled.
  static void SetUnattended(bool unattended);
  // How many pickers were asked for since the last call, shown or not.
  static int TakeAskedCount();
  // The folder the last picker started in; empty when it started where it starts by default.
  static const std::string& LastStart() { return s_lastStart; }

 private:
  static std::deque<std::optional<std::string>> s_folders;
  static bool s_unattended;
  static int s_asked;
  static std::string s_lastStart;
};

// The file picker of the preview. Tests give its results without showing it.
class RecordFileDialog {
 public:
  // Lets the user pick a record file in the dialog "Preview a Record File", which starts in
  // `startIn` when that folder exists; nothing when it is cancelled.
  static std::optional<std::string> Pick(QWidget* parent, const std::string& startIn = {});

  // The next picker gives `file` (nothing: cancelled) instead of being shown; results queue up.
  static void SetNextFile(std::optional<std::string> file);
  // When set, no picker is ever shown: one without a queued result is cancelled.
  static void SetUnattended(bool unattended);
  // How many pickers were asked for since the last call, shown or not.
  static int TakeAskedCount();
  // The folder the last picker started in; empty when it started where it starts by default.
  static const std::string& LastStart() { return s_lastStart; }

 private:
  static std::deque<std::optional<std::string>> s_files;
  static bool s_unattended;
  static int s_asked;
  static std::string s_lastStart;
};

// The file picker of a report's Save. Tests give its results without showing it.
class SaveReportDialog {
 public:
  // Lets the user name the file to save a report in, starting with `suggested`: JSON Lines, or
  // CSV when the name ends in .csv. Nothing when it is cancelled.
  static std::optional<std::string> Pick(QWidget* parent, const std::string& suggested);

  // The next picker gives `file` (nothing: cancelled) instead of being shown; results queue up.
  static void SetNextFile(std::optional<std::string> file);
  // When set, no picker is ever shown: one without a queued result is cancelled.
  static void SetUnattended(bool unattended);

 private:
  static std::deque<std::optional<std::string>> s_files;
  static bool s_unattended;
};

// The desktop's file manager. Tests note the folders it was asked to open instead.
class FileManager {
 public:
  // Opens folder in the file manager; an empty text, or the reason it cannot.
  static std::string Open(const std::string& folder);

  // When set, nothing is opened: the folders are only noted.
  static void SetUnattended(bool unattended);
  // The folders asked for since the last call, opened or not.
  static std::vector<std::string> TakeOpened();

 private:
  static bool s_unattended;
  static std::vector<std::string> s_opened;
};

}  // namespace tidewell::ui
