// The problem and question texts.

#include "batch/messages.h"

#include "platform/system.h"

namespace tidewell {

namespace {

// The leading std::string is needed: two char pointers cannot be joined with +. With what as
// "read", the text starts "Cannot read " and ends with the system's reason and a full stop.
std::string CannotText(const char* what, const std::string& path, int error) {
  return std::string("Cannot ") + what + " " + path + ": " + platform::ErrorText(error) + ".";
}

}  // namespace

// Both names of the clash appear: first the file that has the output, then, after the CR LF, the
// one that gave way. firstKept changes only the verb of the first line.
std::string SameOutputText(const std::string& outputPath, const std::string& firstRecordFile,
                           const std::string& recordFile, bool firstKept) {
  return "The filename: " + outputPath + (firstKept ? " is kept for " : " is written from ") +
         firstRecordFile + " in this batch.\r\n" + recordFile +
         " gives the same name and is not converted.";
}

std::string ProblemText(const Problem& problem) {
  switch (problem.cause) {
    case Cause::ReadFailed:
      // A day file of an archive that fails to be read is named itself.
      return CannotText("read",
                        problem.outputPath.empty() ? problem.recordFile : problem.outputPath,
                        problem.error);
    case Cause::WriteFailed:
      return CannotText("write", problem.outputPath, problem.error);
    case Cause::OutOfMemory:
      return "Out of memory!";
    case Cause::SameOutput:
      return SameOutputText(problem.outputPath, problem.firstRecordFile, problem.recordFile,
                            problem.firstKept);
    case Cause::OutputCannotOpen:
      return kCannotOpenText;
    case Cause::InvalidTime:
    case Cause::NotMseed:
    case Cause::DayFileConflict:
      return problem.recordFile + " is not converted: " + problem.why + ".";
    // These causes have no text here and fall through to the empty string, which the default
    // BatchHost::ReportProblem passes on to Message as it is. Listing them instead of using a
    // default lets a compiler that checks enum switches point out a new cause.
    case Cause::None:
    case Cause::NoSignature:
    case Cause::ShorterThanHeader:
    case Cause::CannotOpen:
    case Cause::OverwriteRefused:
      break;
  }
  return {};
}

std::string ReportMessage(const Problem& problem) {
  if (problem.cause != Cause::OutputCannotOpen) return ProblemText(problem);
  return std::string(kCannotOpenText) + " " + problem.outputPath + ": " +
         platform::ErrorText(problem.error);
}

std::string OneLine(const std::string& message) {
  std::string line;
  line.reserve(message.size());
  for (std::size_t i = 0; i < message.size(); ++i) {
    // compare cuts its range at the end of the message, so a lone CR as the last character is
    // unequal and is copied like any other. The extra ++i steps over the LF: "a\r\nb" becomes "a
    // b".
    if (message.compare(i, 2, "\r\n") == 0) {
      line += ' ';
      ++i;
    } else {
      line += message[i];
    }
  }
  return line;
}

// A problem goes before the question, and with neither the message stays as it came. The text is
// built anew from the problem on each call, so Batch::Settle can change the problem's first record
// file and call this again.
FileResult Described(FileResult result) {
  if (result.problem) {
    result.message = ReportMessage(*result.problem);
  } else if (!result.asked.empty()) {
    result.message = OverwriteQuestion(result.asked);
  }
  return result;
}

std::string OverwriteQuestion(const std::string& outputPath) {
  return "The filename: " + outputPath +
         " already exists.\r\nDo you want to ovewrite the existing file every time?";
}

std::string FoundText(std::size_t files) {
  return std::to_string(files) + " file(s) found!";
}

// Both counts are std::size_t, so swapped arguments would still compile: 3 and 5 must give "3 of
// 5".
std::string ConvertedText(std::size_t converted, std::size_t files) {
  return std::to_string(converted) + " of " + std::to_string(files) + " file(s) converted";
}

}  // namespace tidewell
