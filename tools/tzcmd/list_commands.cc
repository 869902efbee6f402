// Build-time helper of tzcmd: writes the header that gives tzcmd, which sees only tzc.h, the
// library's tables it needs at the prompt: every local command as "LOCAL:CLASS:COMMAND" (from
// the library's command table), the connect-string keys the library reads, and for every
// command its summary and parameters, read from the command reference (doc/commands.md). A
// registered command that the reference does not describe fails the build.
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"
#include "core/dispatcher.h"
#include "core/request.h"

namespace {

struct Parameter {
  std::string name;
  std::string text;
};

struct Section {
  std::string summary;
  std::vector<Parameter> parameters;
};

bool IsParameterName(std::string_view text) {
  return !text.empty() &&
         text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") == text.npos;
}

std::string WithoutBackticks(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != '`') out += c;
  return out;
}

// The names a parameter bullet describes: the backticked words before its first ':' outside
// backticks and parentheses ("`ROW`, `PRIMARY`: ..."; "`ERROR_STRING` (default `CODE`): ..."
// names ERROR_STRING only).
std::vector<std::string> BulletNames(std::string_view bullet) {
  std::vector<std::string> names;
  int depth = 0;
  bool ticked = false;
  std::string word;
  for (char c : bullet) {
    if (ticked) {
      if (c == '`') {
        ticked = false;
        if (depth == 0 && IsParameterName(word)) names.push_back(word);
      } else {
        word += c;
      }
      continue;
    }
    if (c == '`') {
      ticked = true;
      word.clear();
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (depth > 0) --depth;
    } else if (c == ':' && depth == 0) {
      break;
    }
  }
  return names;
}

// The sections "### CLASS:COMMAND" of the reference, keyed by "LOCAL:CLASS:COMMAND" (a heading
// with a service of its own keeps it): the first paragraph is the summary; the bullets before
// "**Result:**" are the parameters, a bullet's continuation lines joined to it.
std::map<std::string, Section> ReadReference(std::istream& in) {
  std::map<std::string, Section> sections;
  Section* current = nullptr;
  bool in_summary = false;
  bool in_parameters = false;
  std::string bullet;
  auto end_bullet = [&]() {
    if (current != nullptr && !bullet.empty()) {
      for (const std::string& name : BulletNames(bullet)) {
        current->parameters.push_back({name, WithoutBackticks(bullet)});
      }
    }
    bullet.clear();
  };
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with("#")) {
      end_bullet();
      current = nullptr;
      if (line.starts_with("### ") && line.find(':') != std::string::npos) {
        std::string name = line.substr(4);
        if (name.find(':') == name.rfind(':')) name = "LOCAL:" + name;
        current = &sections[name];
        in_summary = true;
        in_parameters = true;
      }
      continue;
    }
    if (current == nullptr) continue;
    if (line.starts_with("**Result:**")) {
      end_bullet();
      in_parameters = false;
      continue;
    }
    if (in_summary) {
      if (line.empty()) {
        if (!current->summary.empty()) in_summary = false;
      } else {
        if (!current->summary.empty()) current->summary += ' ';
        current->summary += WithoutBackticks(line);
      }
      continue;
    }
    if (!in_parameters) continue;
    if (line.starts_with("- ")) {
      end_bullet();
      bullet = line.substr(2);
    } else if (!bullet.empty() && line.starts_with("  ")) {
      bullet += ' ';
      bullet += line.substr(line.find_first_not_of(' '));
    } else {
      end_bullet();
    }
  }
  end_bullet();
  return sections;
}

// `text` as a C++ string literal.
std::string Literal(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: tzcmd_list_commands OUTPUT_HEADER COMMAND_REFERENCE\n", stderr);
    return 2;
  }
  std::ifstream reference(argv[2]);
  if (!reference) {
    std::fprintf(stderr, "tzcmd_list_commands: cannot read %s\n", argv[2]);
    return 1;
  }
  const std::map<std::string, Section> sections = ReadReference(reference);

  std::ostringstream out;
  out << "// Generated at build time from the library's tables and its command reference; do not\n"
         "// edit.\n"
         "#ifndef TZCMD_LOCAL_COMMAND_NAMES_H_\n"
         "#define TZCMD_LOCAL_COMMAND_NAMES_H_\n\n"
         "#include \"command_table.h\"\n\n"
         "inline constexpr const char* kLocalCommandNames[] = {\n";
  std::vector<std::string> names;
  for (const TzLocalCommand& entry : LocalCommandTable()) {
    names.push_back("LOCAL:" + std::string(entry.className) + ':' + std::string(entry.command));
    out << "    " << Literal(names.back()) << ",\n";
  }
  out << "};\n\ninline constexpr const char* kKnownConnectKeys[] = {\n";
  for (std::string_view key : ConnectStringKeys()) out << "    " << Literal(key) << ",\n";
  out << "};\n\n// One entry per command of kLocalCommandNames, in the same order.\n"
         "inline constexpr TzCommandHelp kCommandHelp[] = {\n";
  std::ostringstream parameters;
  int missing = 0;
  for (const std::string& name : names) {
    const auto found = sections.find(name);
    if (found == sections.end()) {
      std::fprintf(stderr, "tzcmd_list_commands: %s is not described in %s\n", name.c_str(),
                   argv[2]);
      ++missing;
      continue;
    }
    out << "    {" << Literal(name) << ",\n     " << Literal(found->second.summary) << "},\n";
    for (const Parameter& parameter : found->second.parameters) {
      parameters << "    {" << Literal(name) << ", " << Literal(parameter.name) << ",\n     "
                 << Literal(parameter.text) << "},\n";
    }
  }
  out << "};\n\n// The parameters of each command, in the reference's order.\n"
         "inline constexpr TzParameterHelp kParameterHelp[] = {\n"
      << parameters.str();
  out << "};\n\n#endif  // TZCMD_LOCAL_COMMAND_NAMES_H_\n";
  if (missing != 0) return 1;

  std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
  file << out.str();
  file.close();
  if (!file) {
    std::fprintf(stderr, "tzcmd_list_commands: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
