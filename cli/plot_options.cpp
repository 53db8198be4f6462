/*
 * Declares the plot command's options with CLI11 and binds each to a field of PlotArguments, which
 * is filled only once the caller parses app.
 */
#include "cli/plot_options.h"

#include "cli/commands.h"

namespace tidewell::cli {

// app keeps references to the fields of a, so a must outlive the parsing.
void DefinePlot(CLI::App& app, PlotArguments& a) {
  app.description(
      "Draws a record file as a PNG or JPEG image: one panel per channel, each pixel column "
      "spanning the least to the greatest sample of the records it covers.");
  app.add_option("RECORDFILE", a.recordFile, "The record file to draw")
      ->type_name("FILE")
      ->required();
  // The ending is only described here, not checked: another one still parses.
  app.add_option("-o,--output", a.image,
                 "The image to write: a name ending in .png for PNG, .jpg or .jpeg for JPEG")
      ->type_name("FILE")
      ->required();
  // The default in the help is a.width as it stands at this call. The transform runs before the
  // range check, which accepts both bounds; the check's own description is blanked since the help
  // text names them already.
  app.add_option("--width", a.width,
                 "Image width in pixels, " + std::to_string(plot::kMinimumWidth) + " to " +
                     std::to_string(plot::kMaximumWidth))
      ->type_name("N")
      ->capture_default_str()
      ->transform(PlainDecimal())
      ->check(CLI::Range(plot::kMinimumWidth, plot::kMaximumWidth).description(""));
  app.add_option("--height", a.height,
                 "Image height in pixels, " + std::to_string(plot::kMinimumHeight) + " to " +
                     std::to_string(plot::kMaximumHeight))
      ->type_name("N")
      ->capture_default_str()
      ->transform(PlainDecimal())
      ->check(CLI::Range(plot::kMinimumHeight, plot::kMaximumHeight).description(""));
  app.footer("Exit status: 0 when the image is written, 1 when it is not, 2 for a usage error.");
}

}  // namespace tidewell::cli
