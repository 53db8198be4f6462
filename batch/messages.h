#pragma once

// The texts of a conversion's problems and of the overwrite question, the same in the dialog and
// on the terminal.

#include <cstddef>
#include <string>

#include "engine/converter.h"

namespace tidewell {

// The texts a conversion's problems and its question are given in, the same in the dialog and on
// the terminal. Lines are divided by CR LF.

// The text of every output that cannot be opened for writing.
inline constexpr char kCannotOpenText[] = "File cannot be opened!";

// The message for a record file whose output another record file of the batch writes, or keeps
// as it was (firstKept: Keep existing, --skip-existing).
std::string SameOutputText(const std::string& outputPath, const std::string& firstRecordFile,
                           const std::string& recordFile, bool firstKept = false);

// The message a problem is shown with: "Cannot read PATH: REASON.", "Out of memory!" and so on.
std::string ProblemText(const Problem& problem);

// What a report notes for a problem: its message, and for an output that cannot be opened the
// output's path and the system's reason too, which that message leaves out.
std::string ReportMessage(const Problem& problem);

// A message's lines on one line, as a report or a row shows them: each CR LF becomes one space.
std::string OneLine(const std::string& message);

// A file's result with the last message shown for it: its problem's, or the overwrite question
// about its output; a file passed over keeps why.
FileResult Described(FileResult result);

// The question about the existing output at outputPath.
std::string OverwriteQuestion(const std::string& outputPath);

// The status line once a batch's files are found: "N file(s) found!".
std::string FoundText(std::size_t files);

// The closing count of a batch: "N of M file(s) converted".
std::string ConvertedText(std::size_t converted, std::size_t files);

}  // namespace tidewell
