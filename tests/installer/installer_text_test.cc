// The installer's blank normalisation beside the library's: they agree everywhere except on a
// text with blanks and neither tab nor line feed, where the installer keeps one of several
// trailing blanks.
#include "installer/installer_text.h"

#include <gtest/gtest.h>

#include "base/text.h"

namespace {

struct Case {
  std::string input;
  bool remove_all;
  std::string installer;  // the installer's result
  std::string library;    // the library's result
};

TEST(InstallerNormalizeBlanks, DiffersOnlyInTheTrailingBlanksBranch) {
  const Case cases[] = {
      // The one difference: two or more trailing blanks leave one behind in the installer.
      {"a  b  ", false, "a b ", "a b"},
      {"  Name  ", false, "Name ", "Name"},
      {"x   ", false, "x ", "x"},
      // One trailing blank goes in both.
      {" a   b ", false, "a b", "a b"},
      {"TAMZO  PACKAGE  FILE", false, "TAMZO PACKAGE FILE", "TAMZO PACKAGE FILE"},
      // Other branches are the library's.
      {"a \t b  ", false, "a b", "a b"},
      {"a\nb  ", false, "ab", "ab"},
      {"a  b  ", true, "ab", "ab"},
      {"   ", false, "", ""},
      {"a\rb", false, "a\rb", "a\rb"},
      {"", false, "", ""},
  };
  for (const Case& c : cases) {
    std::string ours = c.input, theirs = c.input;
    installer::NormalizeBlanks(ours, c.remove_all);
    NormalizeBlanks(theirs, c.remove_all);
    EXPECT_EQ(ours, c.installer) << '"' << c.input << '"';
    EXPECT_EQ(theirs, c.library) << '"' << c.input << '"';
  }
}

TEST(InstallerNormalizeBlanks, RemovesOneSlashThenOneBackslash) {
  const std::pair<std::string, std::string> cases[] = {
      {"/opt/tamzo/", "/opt/tamzo"},
      {"/opt/tamzo//", "/opt/tamzo/"},
      {"c:\\tamzo\\", "c:\\tamzo"},
      {"x\\/", "x"},
      {"x/\\", "x/"},
      {"", ""},
  };
  for (const auto& [input, expected] : cases) {
    std::string path = input;
    installer::RemoveTrailingSeparators(path);
    EXPECT_EQ(path, expected) << input;
  }
}

}  // namespace
