// doc/commands.md against the library: every registered local command has its section and every
// section names a registered command; each section says what the command writes and how it
// fails; the error table gives the library's own descriptions, and every error code the
// reference names is in that table.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/dispatcher.h"
#include "core/error.h"

namespace {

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

  const std::regex heading(R"(^### ([A-Z_]+):([A-Z_]+)$)");
  const std::regex error_row(R"(^\| (REQUEST|OBJECT) \| (\d+) \| (.*) \|$)");
  std::istringstream lines(ref.text);
  std::string line;
  std::string* current = nullptr;
  std::smatch match;
  while (std::getline(lines, line)) {
    if (line.starts_with("### ") && line.find(':') != std::string::npos) {
      if (!std::regex_match(line, match, heading)) {
        ref.problems.push_back("malformed heading: " + line);
        current = nullptr;
        continue;
      }
      const std::string name = match[1].str() + ":" + match[2].str();
      if (ref.sections.count(name) != 0) ref.problems.push_back("repeated heading: " + line);
      current = &ref.sections[name];
      continue;
    }
    if (line.starts_with("## ") || line.starts_with("### ")) current = nullptr;
    if (current != nullptr) *current += line + "\n";
    if (std::regex_match(line, match, error_row)) {
      ref.errors[match[1].str() + " " + match[2].str()] = match[3].str();
    }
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
  // Every code that has a description is listed.
  for (const char* klass : {"REQUEST", "OBJECT"}) {
    for (int code = 100; code < 200; ++code) {
      if (TzError::LocalDescription(klass, code).empty()) continue;
      EXPECT_EQ(ref.errors.count(std::string(klass) + " " + std::to_string(code)), 1U)
          << klass << " " << code << " is missing from the error table";
    }
  }
  // Every code named anywhere in the reference is in the table.
  const std::regex mention(R"(\b(REQUEST|OBJECT) (\d{3})\b)");
  for (std::sregex_iterator it(ref.text.begin(), ref.text.end(), mention), end; it != end; ++it) {
    const std::string key = (*it)[1].str() + " " + (*it)[2].str();
    EXPECT_EQ(ref.errors.count(key), 1U) << key << " is named but not in the error table";
  }
}

}  // namespace
