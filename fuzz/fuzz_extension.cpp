// Feeds arbitrary names to the record-file name test and checks it against a plain reading of
// the rule: the text after the last point (or the whole name) starts with r or R and two digits.
#include <cstdint>
#include <string>

#include "batch/scan_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string name(reinterpret_cast<const char*>(data), size);
  const std::string::size_type point = name.rfind('.');
  const std::string extension = point == std::string::npos ? name : name.substr(point + 1);
  const bool expected = extension.size() >= 3 && (extension[0] == 'r' || extension[0] == 'R') &&
                        std::string("0123456789").find(extension[1]) != std::string::npos &&
                        std::string("0123456789").find(extension[2]) != std::string::npos &&
                        extension[1] != '\0' && extension[2] != '\0';
  // The view covers exactly the fuzzer's bytes, so a read past the name is caught.
  if (tidewell::IsRecordFileName({reinterpret_cast<const char*>(data), size}) != expected) {
    __builtin_trap();
  }
  return 0;
}
