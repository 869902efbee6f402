#include "completion.h"

#include <algorithm>
#include <cctype>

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

}  // namespace

std::span<const char* const> LocalCommandNames() { return kLocalCommandNames; }

TzCompletion CompleteAt(std::string_view before, std::string_view word) {
  TzCompletion completion;
  if (EndsWithNoCase(before, kCommandKeyword)) {
    for (const char* name : kLocalCommandNames) {
      if (StartsWithNoCase(name, word)) completion.matches.emplace_back(name);
    }
    completion.append = '|';
    return completion;
  }
  // The keyword itself, as the first word of a line; it ends in a word break, so the name can
  // be completed right after it.
  const bool first_word = before.find_first_not_of(" \t") == std::string_view::npos;
  const std::string_view keyword_word = kCommandKeyword.substr(0, kCommandKeyword.size() - 1);
  if (first_word && StartsWithNoCase(keyword_word, word)) {
    completion.matches.emplace_back(kCommandKeyword);
  }
  return completion;
}
