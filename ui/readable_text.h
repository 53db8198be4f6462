#pragma once

#include <QString>
#include <string>

namespace tidewell::ui {

// The text shown for bytes such as a path: UTF-8 as it is, every other byte as \xNN.
QString ReadableText(const std::string& bytes);

}  // namespace tidewell::ui
