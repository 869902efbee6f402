/*
 * Looks up the generated tables: command help by blank-free upper-case key, a command's parameters
 * by exact name, and connect keys by normalized name or spelling distance. CompleteAt chooses
 * among three cases from the line before the word. Right after "TZ_CMD=|" it offers command names.
 * On an otherwise empty line it offers the keyword. After a blank that follows complete
 * parameters, it offers the unused parameter names of the local command that TZ_CMD names.
 */
#include "completion.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "command_table.h"
#include "command_text.h"
#include "local_command_names.h"

namespace {

constexpr std::string_view kCommandKeyword = "TZ_CMD=|";

bool EqualNoCase(char a, char b) {
  return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), EqualNoCase);
}

bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         std::equal(suffix.begin(), suffix.end(), text.end() - static_cast<long>(suffix.size()),
                    EqualNoCase);
}

// Blanks removed, upper-cased: how the library reads a command's name.
std::string CommandKey(std::string_view name) {
  // Unlike NormalizedName, this removes blanks rather than collapsing them, so "local : cls : cmd"
  // matches "LOCAL:CLS:CMD".
  std::string out;
  for (char c : name) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out;
}

// Edit distance of two upper-cased names, stopping early above `limit`.
size_t Distance(std::string_view a, std::string_view b, size_t limit) {
  // The length difference is a lower bound on the distance. So "AB" against "ABCDE" with limit 2
  // returns 3 at once.
  if ((a.size() > b.size() ? a.size() - b.size() : b.size() - a.size()) > limit) return limit + 1;
  // Single-row edit distance: `diagonal` keeps the previous row's value at j-1 before it is
  // overwritten. For example, "TZ_USR" and "TZ_USER" are 1 apart.
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

std::span<const char* const> LocalCommandNames() { return kLocalCommandNames; }

std::span<const char* const> KnownConnectKeys() { return kKnownConnectKeys; }

const TzCommandHelp* FindCommandHelp(std::string_view name) {
  std::string key = CommandKey(name);
  // The prefix is optional, so "cls:cmd" and "LOCAL:CLS:CMD" find the same entry in a linear
  // search of kCommandHelp.
  if (!key.starts_with("LOCAL:")) key = "LOCAL:" + key;
  for (const TzCommandHelp& help : kCommandHelp) {
    if (key == help.name) return &help;
  }
  return nullptr;
}

std::vector<const TzParameterHelp*> CommandParameters(const TzCommandHelp& help) {
  std::vector<const TzParameterHelp*> found;
  for (const TzParameterHelp& parameter : kParameterHelp) {
    if (std::string_view(parameter.command) == help.name) found.push_back(&parameter);
  }
  return found;
}

bool IsKnownConnectKey(std::string_view key) {
  const std::string wanted = NormalizedName(key);
  return std::any_of(std::begin(kKnownConnectKeys), std::end(kKnownConnectKeys),
                     [&](const char* known) { return NormalizedName(known) == wanted; });
}

std::string ClosestConnectKey(std::string_view key) {
  constexpr size_t kMostLettersApart = 2;
  const std::string wanted = NormalizedName(key);
  std::string best;
  size_t best_distance = kMostLettersApart + 1;
  for (const char* known : kKnownConnectKeys) {
    const size_t distance = Distance(wanted, NormalizedName(known), kMostLettersApart);
    // The strict '<' keeps the earliest key in table order on a tie. An exact match scores 0, and
    // a key more than two letters away from every known key gives "".
    if (distance < best_distance) {
      best_distance = distance;
      best = known;
    }
  }
  return best;
}

TzCompletion CompleteAt(std::string_view before, std::string_view word) {
  TzCompletion completion;
  if (EndsWithNoCase(before, kCommandKeyword)) {
    for (const char* name : kLocalCommandNames) {
      if (StartsWithNoCase(name, word)) completion.matches.emplace_back(name);
    }
    // The '|' closes the value once a single name has been chosen.
    completion.append = '|';
    return completion;
  }
  const TzTextScan scan = ScanCommandText(before);
  // Inside a value, or right after a name's '=', nothing is offered.
  if (scan.end != TzTextScan::End::kName) return completion;
  const bool first_word = before.find_first_not_of(" \t") == std::string_view::npos;
  if (first_word) {
    // The keyword itself, as the first word of a line; it ends in a word break, so the name can
    // be completed right after it.
    const std::string_view keyword_word = kCommandKeyword.substr(0, kCommandKeyword.size() - 1);
    // A word of "", "t" or "TZ_C" (in any case) offers the whole "TZ_CMD=|".
    if (StartsWithNoCase(keyword_word, word)) completion.matches.emplace_back(kCommandKeyword);
    return completion;
  }
  // A name starts after a blank, not glued to the value before it.
  if (before.back() != ' ' && before.back() != '\t') return completion;
  const TzCommandHelp* help = nullptr;
  std::set<std::string> given;
  // If TZ_CMD appears more than once, the last local one decides whose parameters are offered.
  for (const TzTextParameter& parameter : scan.parameters) {
    given.insert(parameter.name);
    // Only a local command has parameters the library knows.
    if (parameter.name == "TZ_CMD" && CommandKey(parameter.value).starts_with("LOCAL:")) {
      help = FindCommandHelp(parameter.value);
    }
  }
  // No TZ_CMD, or a non-local or unknown command, means no parameter names are offered.
  if (help == nullptr) return completion;
  for (const TzParameterHelp* parameter : CommandParameters(*help)) {
    if (given.count(parameter->name) != 0 || !StartsWithNoCase(parameter->name, word)) continue;
    const std::string match = std::string(parameter->name) + "=|";
    // A name listed twice for the command is offered only once.
    if (std::find(completion.matches.begin(), completion.matches.end(), match) ==
        completion.matches.end()) {
      completion.matches.push_back(match);
    }
  }
  return completion;
}
