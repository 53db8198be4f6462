// tidewell-cli-options: the option lists of tidewell-cli's man page and the data of its bash
// completion, made at build time from the commands' own command lines, so that neither can say
// other than --help does. It copies a template, putting them in place of the marker lines
// ".\" tidewell-cli-options: synopsis" and ".\" tidewell-cli-options: options" (man) or
// "# tidewell-cli-options: data" (bash).
// Usage: tidewell-cli-options man|bash TEMPLATE OUTPUT
#include <CLI/CLI.hpp>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.h"

namespace {

using tidewell::cli::Command;

// An option's value as its type name gives it, without what validators add after a ':'.
std::string ValueName(const CLI::Option& option) {
  const std::string type = option.get_type_name();
  return type.substr(0, type.find(':'));
}

bool TakesValue(const CLI::Option& option) {
  return option.get_type_size_max() > 0 && !ValueName(option).empty();
}

// The option's names as a command line writes them: "-q", "--quiet"; a positional's name.
std::vector<std::string> Names(const CLI::Option& option) {
  std::vector<std::string> names;
  for (const std::string& name : option.get_snames()) names.push_back("-" + name);
  for (const std::string& name : option.get_lnames()) names.push_back("--" + name);
  if (names.empty()) names.push_back(option.get_name(true));
  return names;
}

// The options in the order they are defined, then the version and the help, which --help shows
// first.
std::vector<const CLI::Option*> Options(const CLI::App& app) {
  std::vector<const CLI::Option*> options;
  const CLI::Option* help = app.get_help_ptr();
  const CLI::Option* version = app.get_version_ptr();
  for (const CLI::Option* option : app.get_options()) {
    if (option != help && option != version) options.push_back(option);
  }
  for (const CLI::Option* last : {version, help}) {
    if (last != nullptr) options.push_back(last);
  }
  return options;
}

// Text for roff: a backslash as \e, the hyphens of a word that begins like an option ("--sync",
// "'-'") as \-, and \& before a point or an apostrophe that would begin a line.
std::string Roff(std::string_view text) {
  std::string out;
  bool option = false;  // within a word that begins with a hyphen
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const char before = i == 0 ? ' ' : text[i - 1];
    if (std::string_view(" ([',/").find(before) != std::string_view::npos) option = c == '-';
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-' && option) {
      out += "\\-";
    } else if (c == '\n') {
      out += ' ';
    } else {
      out += c;
    }
  }
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

// A value name in italics; of a choice of words, each word ("table|csv" as table|csv).
std::string Italic(const std::string& value, const char* between = "\\fR|\\fI") {
  std::string out = "\\fI";
  for (const char c : value) {
    if (c == '|') {
      out += between;
    } else {
      out += Roff(std::string(1, c));
    }
  }
  return out + "\\fR";
}

// The line of an option's .TP: its names in bold, its value in italics.
std::string Label(const CLI::Option& option) {
  if (option.get_positional()) return Italic(option.get_name(true));
  std::string label;
  for (const std::string& name : Names(option)) {
    label += (label.empty() ? "\\fB" : ", \\fB") + Roff(name) + "\\fR";
  }
  if (TakesValue(option)) label += " " + Italic(ValueName(option));
  return label;
}

std::string Sentence(std::string text) {
  if (!text.empty() && text.back() != '.' && text.back() != '?') text += '.';
  return text;
}

void ManSynopsis(std::ostream& out, const Command& command) {
  out << ".SY tidewell\\-cli\n";
  if (command.describe == nullptr) {
    const std::string use = command.use;
    const std::size_t space = use.find(' ');
    out << ".B " << Roff(use.substr(0, space)) << "\n";
    if (space != std::string::npos) out << Roff(use.substr(space + 1)) << "\n";
    out << ".YS\n";
    return;
  }
  out << (command.run == tidewell::cli::RunConvert ? ".RB [ convert ]\n"
                                                   : ".B " + Roff(command.name) + "\n");
  command.describe([&](const CLI::App& app) {
    std::vector<const CLI::Option*> positionals;
    for (const CLI::Option* option : Options(app)) {
      if (option->get_positional()) {
        positionals.push_back(option);
        continue;
      }
      if (option == app.get_help_ptr() || option == app.get_version_ptr()) continue;
      const std::string name = Names(*option).front();
      const std::string value = TakesValue(*option) ? ValueName(*option) : "";
      if (option->get_required()) {
        out << ".B " << Roff(name) << "\n";
        if (!value.empty()) out << ".I " << Roff(value) << "\n";
      } else {
        out << ".OP " << Roff(name);
        if (!value.empty()) out << " " << Italic(value, "\\fR|\\fP").substr(3);
        out << "\n";
      }
    }
    for (const CLI::Option* option : positionals) {
      out << (option->get_required() ? ".I " : ".RI [ ") << Roff(option->get_name(true))
          << (option->get_required() ? "\n" : " ]\n");
    }
  });
  out << ".YS\n";
}

void ManOptions(std::ostream& out, const Command& command) {
  if (command.describe == nullptr) return;
  out << ".SS \"tidewell\\-cli " << Roff(command.name) << "\"\n";
  command.describe([&](const CLI::App& app) {
    for (const CLI::Option* option : Options(app)) {
      std::string text = option->get_description();
      if (!option->get_default_str().empty()) {
        text += "; " + option->get_default_str() + " unless given";
      }
      if (option->get_required() && !option->get_positional()) text += " (required)";
      out << ".TP\n" << Label(*option) << "\n" << Roff(Sentence(text)) << "\n";
    }
  });
}

// What the completion offers as an option's value: file, folder, none (a number or any text),
// or the words of a choice.
std::string ValueKind(const CLI::Option& option) {
  const std::string value = ValueName(option);
  if (value.find('|') != std::string::npos) {
    std::string words = value;
    for (char& c : words) c = c == '|' ? ' ' : c;
    return words;
  }
  if (value == "FILE") return "file";
  if (value == "FOLDER") return "folder";
  return "none";
}

void BashData(std::ostream& out) {
  out << "_tidewell_cli_commands=(";
  const char* space = "";
  for (const Command& command : tidewell::cli::Commands()) {
    out << space << command.name;
    space = " ";
  }
  out << ")\n";
  std::ostringstream options, values, arguments;
  for (const Command& command : tidewell::cli::Commands()) {
    const std::string name(command.name);
    if (command.describe == nullptr) {
      arguments << "  [" << name << "]=command\n";
      continue;
    }
    command.describe([&](const CLI::App& app) {
      std::string names;
      std::string argument = "none";
      for (const CLI::Option* option : Options(app)) {
        if (option->get_positional()) {
          if (argument == "none") argument = ValueKind(*option);
          continue;
        }
        for (const std::string& each : Names(*option)) {
          names += (names.empty() ? "" : " ") + each;
          if (TakesValue(*option)) {
            values << "  [\"" << name << " " << each << "\"]=\"" << ValueKind(*option) << "\"\n";
          }
        }
      }
      options << "  [" << name << "]=\"" << names << "\"\n";
      arguments << "  [" << name << "]=" << argument << "\n";
    });
  }
  out << "# The options of each command.\ndeclare -gA _tidewell_cli_options=(\n"
      << options.str() << ")\n"
      << "# What an option takes: file, folder, none (a number or any text), or the words "
         "offered.\ndeclare -gA _tidewell_cli_values=(\n"
      << values.str() << ")\n"
      << "# What a command's arguments are: file, folder, or a command (of help).\n"
         "declare -gA _tidewell_cli_arguments=(\n"
      << arguments.str() << ")\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || (std::string_view(argv[1]) != "man" && std::string_view(argv[1]) != "bash")) {
    std::fprintf(stderr, "usage: tidewell-cli-options man|bash TEMPLATE OUTPUT\n");
    return 2;
  }
  const bool man = std::string_view(argv[1]) == "man";
  std::ifstream in(argv[2]);
  std::ostringstream out;
  int markers = 0;
  for (std::string line; std::getline(in, line);) {
    if (man && line == ".\\\" tidewell-cli-options: synopsis") {
      for (const Command& command : tidewell::cli::Commands()) ManSynopsis(out, command);
      ++markers;
    } else if (man && line == ".\\\" tidewell-cli-options: options") {
      for (const Command& command : tidewell::cli::Commands()) ManOptions(out, command);
      ++markers;
    } else if (!man && line == "# tidewell-cli-options: data") {
      BashData(out);
      ++markers;
    } else {
      out << line << "\n";
    }
  }
  if (!in.eof() || markers != (man ? 2 : 1)) {
    std::fprintf(stderr, "tidewell-cli-options: %s lacks its marker lines\n", argv[2]);
    return 1;
  }
  std::ofstream file(argv[3], std::ios::binary);
  file << out.str();
  file.close();
  if (!file) {
    std::fprintf(stderr, "tidewell-cli-options: cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}
