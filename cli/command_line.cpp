#include "cli/command_line.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "cli/commands.h"

namespace tidewell::cli {

namespace {

// The number of single-byte edits that turn a into b.
std::size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The first argument left over that looks like an option ("-" alone is a path), without a value
// given with '='; empty when there is none.
std::string UnknownOption(const CLI::App& app) {
  for (const std::string& left : app.remaining()) {
    if (left.size() > 1 && left[0] == '-') return left.substr(0, left.find('='));
  }
  return {};
}

}  // namespace

std::string NearestOption(const CLI::App& app, const std::string& given) {
  const std::size_t dashes = given.starts_with("--") ? 2 : given.starts_with("-") ? 1 : 0;
  std::string nearest;
  std::size_t best = 0;
  for (const CLI::Option* option : app.get_options()) {
    std::vector<std::string> names;
    for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
    for (const std::string& name : option->get_snames()) names.push_back("-" + name);
    for (const std::string& name : names) {
      const std::size_t distance = EditDistance(given, name);
      if (nearest.empty() || distance < best) {
        nearest = name;
        best = distance;
      }
    }
  }
  // A near name differs in a couple of letters, and in fewer than the given name has.
  const std::size_t letters = given.size() - dashes;
  return !nearest.empty() && best <= 2 && best < letters ? nearest : std::string();
}

int ParseFailed(const CLI::App& app, const CLI::ParseError& error) {
  if (error.get_exit_code() == 0) return app.exit(error);
  const std::string see = " (see " + app.get_name() + " --help)";
  if (const std::string unknown = UnknownOption(app); !unknown.empty()) {
    const std::string nearest = NearestOption(app, unknown);
    const std::string text =
        "unknown option " + unknown + (nearest.empty() ? see : "; did you mean " + nearest + "?");
    std::fprintf(stderr, "%s\n", Prefixed(text).c_str());
    return kExitUsage;
  }
  std::fprintf(stderr, "%s%s\n", Prefixed(error.what()).c_str(), see.c_str());
  return kExitUsage;
}

std::optional<int> ParseCommandLine(CLI::App& app, int argc, char** argv) {
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    return ParseFailed(app, error);
  }
  return std::nullopt;
}

}  // namespace tidewell::cli
