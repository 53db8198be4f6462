#pragma once

#include <QImage>
#include <string>

namespace tidewell::plot {

// Encodes an image as PNG: with a palette when it has at most 256 colours (a plot has a few
// dozen), as 8-bit RGB otherwise. Quicker than the general encoder for a plot's flat areas.
// Empty when zlib fails.
std::string EncodePng(const QImage& image);

}  // namespace tidewell::plot
