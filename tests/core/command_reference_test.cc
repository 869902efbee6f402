// doc/commands.md against the library: every registered local command has its section and every
// section names a registered command; each section says what the command writes and how it
// fails; the error table gives the library's own descriptions, and every error code the
// reference names is in that table.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/error_catalog.h"
#include "commands.h"
#include "core/dispatcher.h"
#include "core/error.h"

namespace {

// Upper-case letters and underscores, at least one.
bool IsWord(std::string_view text) {
  return !text.empty() && text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ_") == text.npos;
}

bool IsErrorClass(std::string_view text) { return text == "REQUEST" || text == "OBJECT"; }

bool IsCode(std::string_view text) {
  return text.size() == 3 && text.find_first_not_of("0123456789") == text.npos;
}

// "### CLASS:COMMAND": true with the name "CLASS:COMMAND".
bool ParseHeading(std::string_view line, std::string* name) {
  line.remove_prefix(4);
  const size_t colon = line.find(':');
  if (colon == line.npos || !IsWord(line.substr(0, colon)) || !IsWord(line.substr(colon + 1))) {
    return false;
  }
  *name = std::string(line);
  return true;
}

// A row of the error table, "| CLASS | CODE | description |": true with "CLASS CODE" and the
// description.
bool ParseErrorRow(std::string_view line, std::string* key, std::string* description) {
  if (!line.starts_with("| ") || !line.ends_with(" |")) return false;
  line = line.substr(2, line.size() - 4);
  const size_t first = line.find(" | ");
  if (first == line.npos) return false;
  const size_t second = line.find(" | ", first + 3);
  if (second == line.npos) return false;
  const std::string_view klass = line.substr(0, first);
  const std::string_view code = line.substr(first + 3, second - first - 3);
  if (!IsErrorClass(klass) || !IsCode(code)) return false;
  *key = std::string(klass) + " " + std::string(code);
  *description = std::string(line.substr(second + 3));
  return true;
}

struct Reference {
  std::map<std::string, std::string> sections;  // "CLASS:COMMAND" -> its text
  std::vector<std::string> problems;            // malformed or repeated headings
  std::map<std::string, std::string> errors;    // "CLASS CODE" -> description in the table
  std::string text;
};

Reference ReadReference() {
  Reference ref;
  std::ifstream in(TZ_TEST_DATA_DIR "/../doc/commands.md");
  EXPECT_TRUE(in) << "doc/commands.md cannot be read";
  std::stringstream whole;
  whole << in.rdbuf();
  ref.text = whole.str();

  std::istringstream lines(ref.text);
  std::string line;
  std::string* current = nullptr;
  while (std::getline(lines, line)) {
    if (line.starts_with("### ") && line.find(':') != std::string::npos) {
      std::string name;
      if (!ParseHeading(line, &name)) {
        ref.problems.push_back("malformed heading: " + line);
        current = nullptr;
        continue;
      }
      if (ref.sections.count(name) != 0) ref.problems.push_back("repeated heading: " + line);
      current = &ref.sections[name];
      continue;
    }
    if (line.starts_with("## ") || line.starts_with("### ")) current = nullptr;
    if (current != nullptr) *current += line + "\n";
    std::string key, description;
    if (ParseErrorRow(line, &key, &description)) ref.errors[key] = description;
  }
  return ref;
}

std::string Name(const TzLocalCommand& entry) {
  return std::string(entry.className) + ":" + std::string(entry.command);
}

TEST(CommandReferenceTest, EveryRegisteredCommandAndNoOther) {
  const Reference ref = ReadReference();
  EXPECT_TRUE(ref.problems.empty()) << testing::PrintToString(ref.problems);
  std::set<std::string> registered;
  for (const TzLocalCommand& entry : LocalCommandTable()) {
    registered.insert(Name(entry));
    EXPECT_EQ(ref.sections.count(Name(entry)), 1U) << Name(entry) << " is not documented";
  }
  for (const auto& [name, text] : ref.sections) {
    EXPECT_EQ(registered.count(name), 1U) << name << " is documented but not registered";
  }
}

TEST(CommandReferenceTest, EverySectionGivesResultErrorsAndTheSuccessRule) {
  const Reference ref = ReadReference();
  for (const TzLocalCommand& entry : LocalCommandTable()) {
    const auto found = ref.sections.find(Name(entry));
    if (found == ref.sections.end()) continue;  // reported above
    const std::string& text = found->second;
    EXPECT_NE(text.find("**Result:**"), std::string::npos) << Name(entry);
    EXPECT_NE(text.find("**Errors:**"), std::string::npos) << Name(entry);
    // "Always succeeds" is kept for the commands whose failure the dispatcher never reports.
    EXPECT_EQ(text.find("Always succeeds") != std::string::npos, entry.alwaysSucceeds)
        << Name(entry);
  }
}

TEST(CommandReferenceTest, ErrorTableMatchesTheLibrary) {
  const Reference ref = ReadReference();
  ASSERT_FALSE(ref.errors.empty());
  for (const auto& [key, description] : ref.errors) {
    const std::string klass = key.substr(0, key.find(' '));
    const int code = std::stoi(key.substr(key.find(' ') + 1));
    const std::string expected(TzError::LocalDescription(klass, code));
    EXPECT_EQ(description, expected.empty() ? "—" : expected) << key;
  }
  // Every code of the catalogue that has a description is listed, and the error record
  // describes it with the catalogue's message.
  for (const TzErrorEntry& entry : ErrorCatalog()) {
    if (entry.errorClass == TzErrorClass::kTable || entry.message.empty()) continue;
    const char* klass = entry.errorClass == TzErrorClass::kRequest ? "REQUEST" : "OBJECT";
    EXPECT_EQ(TzError::LocalDescription(klass, entry.code), entry.message) << entry.name;
    EXPECT_EQ(ref.errors.count(std::string(klass) + " " + std::to_string(entry.code)), 1U)
        << klass << " " << entry.code << " (" << entry.name << ") is missing from the error table";
  }
  // No description comes from anywhere but the catalogue.
  for (const char* klass : {"REQUEST", "OBJECT"}) {
    const TzErrorClass error_class =
        std::string_view(klass) == "REQUEST" ? TzErrorClass::kRequest : TzErrorClass::kObject;
    for (int code = -1000; code < 20000; ++code) {
      if (TzError::LocalDescription(klass, code).empty()) continue;
      EXPECT_NE(FindErrorEntry(error_class, code), nullptr) << klass << " " << code;
    }
  }
  // Every code named anywhere in the reference is in the table.
  for (const char* klass : {"REQUEST ", "OBJECT "}) {
    const std::string_view text = ref.text;
    for (size_t at = text.find(klass); at != text.npos; at = text.find(klass, at + 1)) {
      const std::string_view code = text.substr(at + std::strlen(klass), 3);
      if (!IsCode(code)) continue;
      const std::string key = std::string(klass) + std::string(code);
      EXPECT_EQ(ref.errors.count(key), 1U) << key << " is named but not in the error table";
    }
  }
}

}  // namespace
