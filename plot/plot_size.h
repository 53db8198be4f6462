#pragma once

// The sizes a plot is drawn at, in pixels: plain numbers, for the command line's options too.

namespace tidewell::plot {

inline constexpr int kDefaultWidth = 1600;
inline constexpr int kDefaultHeight = 900;
// The least and greatest image sizes a plot is drawn at.
inline constexpr int kLeastWidth = 320;
inline constexpr int kLeastHeight = 200;
inline constexpr int kGreatestWidth = 8000;
inline constexpr int kGreatestHeight = 8000;

}  // namespace tidewell::plot
