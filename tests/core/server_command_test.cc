// The command-string grammar, variable substitution and the command triple.
#include "core/server_command.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Params = std::vector<std::pair<std::string, std::string>>;

// Parses into a fresh command and copies its parameters in the command's own order, so the tables
// check order as well; expected lists are in key order, not input order (TZ_CMD is written first
// in the first case but expected second).
Params ParseAll(const char* text, const TzKeyedStringList* variables = nullptr) {
  TzServerCommand command;
  command.Parse(text, variables);
  Params params;
  for (const auto& [key, value] : command.params) params.emplace_back(key, value);
  return params;
}

struct GrammarCase {
  const char* text;
  Params expected;
};

// Keys are upper-cased, so "a=|2|" replaces "A", and whitespace in a key collapses to one space ("
// my\tname  =" gives "MY NAME"). The first character after '=' delimits the value, a doubled
// delimiter is a literal one, and '+' joins another delimited piece. An unterminated value drops
// that parameter and everything after it, so "A=|x| B=|y" keeps only A.
TEST(CommandGrammar, Table) {
  const GrammarCase cases[] = {
      {"TZ_CMD=|LOCAL:VARIABLE:SET| NAME=|greeting| VALUE=|a||b|+|c|",
       {{"NAME", "greeting"}, {"TZ_CMD", "LOCAL:VARIABLE:SET"}, {"VALUE", "a|bc"}}},
      {"A=|x||y|", {{"A", "x|y"}}},
      {"A=|||", {}},
      {"A=|||  B=|y|", {{"A", "|  B="}}},  // the pair escapes, the next single closes
      {"A=||", {{"A", ""}}},
      {"A=\"x\" B=|y|", {{"A", "x"}, {"B", "y"}}},
      {"A=|x", {}},
      {"A=|x| B=|y", {{"A", "x"}}},
      {"A=|x| B", {{"A", "x"}}},
      {"A=|x|+", {{"A", "x"}}},
      {"A=|x|+|", {}},
      {"A=|x| + junk |y| C=|z|", {{"A", "xy"}, {"C", "z"}}},
      {"A=|1| a=|2|", {{"A", "2"}}},
      {" = |x| B=|y|", {{"B", "y"}}},
      {"A=|x|junk B=|y|", {{"A", "x"}, {"JUNK B", "y"}}},
      {"  my\tname  =  |v|", {{"MY NAME", "v"}}},
      {"A=", {}},
      {"A=  ", {}},
      {"", {}},
      {"no equals here", {}},
      {"A=|  keep  Case |", {{"A", "  keep  Case "}}},
      {"A=#x#", {{"A", "x"}}},  // any character delimits
      {"A=|x|B=|y|", {{"A", "x"}, {"B", "y"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseAll(c.text), c.expected) << c.text;
}

TEST(CommandGrammar, NullTextGivesNoParameters) {
  TzServerCommand command;
  // This parse leaves a parameter, so the empty result shows that the null parse cleared it.
  command.Parse("A=|1|", nullptr);
  // The cast picks the const char* overload, since Parse also takes a std::string.
  command.Parse(static_cast<const char*>(nullptr), nullptr);
  EXPECT_EQ(command.params.size(), 0u);
}

// A value is replaced by the variable named after a leading '#', with spaces trimmed and the name
// matched regardless of case ("#FIRST" finds "first"). "##" yields a literal '#', an unknown name
// yields "", a lone "#" stays, a '#' after other text is kept, and each '+' piece is substituted
// on its own.
TEST(CommandGrammar, VariableSubstitution) {
  TzKeyedStringList variables;
  variables.Set("v", "abc");
  variables.Set("first", "1");
  variables.Set("second", "2");
  const std::pair<const char*, const char*> cases[] = {
      {"X=|#v|", "abc"},
      {"X=| # v |", "abc"},
      {"X=|##v|", "#v"},
      {"X=|#|", "#"},
      {"X=|#unknown|", ""},
      {"X=|a#v|", "a#v"},
      {"X=|#FIRST|+| and |+|#SECOND|", "1 and 2"},
      {"X=| ##v|", " #v"},
  };
  for (const auto& [text, value] : cases) {
    EXPECT_EQ(ParseAll(text, &variables), (Params{{"X", value}})) << text;
  }
  // Without a variable list (a connect string) nothing is substituted.
  EXPECT_EQ(ParseAll("X=|#v|"), (Params{{"X", "#v"}}));
}

struct TripleCase {
  const char* text;
  const char* service;
  const char* class_name;
  const char* command;
};

// TZ_CMD splits on ':' with spaces removed and letters upper-cased. The last two pieces are class
// and command and anything before them is the service, so "A:B:C:D" gives service "A:B" and "B:C"
// gives SYSTEM, B, C. An empty service becomes SYSTEM, a missing TZ_CMD gives SYSTEM, MISC, NOP,
// and an empty one falls back to TZ_SERVICE, TZ_CLASS and TZ_COMMAND.
TEST(CommandTriple, Table) {
  const TripleCase cases[] = {
      {"TZ_CMD=|local : variable : get|", "LOCAL", "VARIABLE", "GET"},
      {"TZ_CMD=|B:C|", "SYSTEM", "B", "C"},
      {"TZ_CMD=|C|", "SYSTEM", "", "C"},
      {"TZ_CMD=|A:B:C:D|", "A:B", "C", "D"},
      {"", "SYSTEM", "MISC", "NOP"},
      {"TZ_CMD=|:REQUEST:ERROR_INFO|", "SYSTEM", "REQUEST", "ERROR_INFO"},
      {"TZ_SERVICE=|svc| TZ_CLASS=|cls| TZ_COMMAND=|do it|", "SVC", "CLS", "DOIT"},
      {"TZ_CMD=|| TZ_SERVICE=|x| TZ_COMMAND=|y|", "X", "", "Y"},
      {"TZ_CMD=|LOCAL:GET_LAST_OUTPUT_BUFFER| ", "SYSTEM", "LOCAL", "GET_LAST_OUTPUT_BUFFER"},
  };
  for (const auto& c : cases) {
    TzServerCommand command;
    command.Parse(c.text, nullptr);
    command.DeriveTriple();
    EXPECT_EQ(command.service, c.service) << c.text;
    EXPECT_EQ(command.className, c.class_name) << c.text;
    EXPECT_EQ(command.command, c.command) << c.text;
  }
}

// Containers are trimmed, inner spaces collapsed and lower-cased (" Main  Box " becomes "main
// box"), and the language is upper-cased. TZ_SERVICE, TZ_OUT_CONTAINER and TZ_LANGUAGE leave the
// parameters, while TZ_CMD and TZ_CONTAINER stay.
TEST(CommandTriple, ContainersLanguageAndRemovedParameters) {
  TzServerCommand command;
  command.Parse(
      "TZ_CMD=|A:B:C| TZ_CONTAINER=| Main  Box | TZ_OUT_CONTAINER=|OUT| TZ_LANGUAGE=|fr| "
      "TZ_SERVICE=|s| X=|1|",
      nullptr);
  command.DeriveTriple();
  EXPECT_EQ(command.inContainer, "main box");
  EXPECT_EQ(command.outContainer, "out");
  EXPECT_EQ(command.language, "FR");
  EXPECT_TRUE(command.Exists("TZ_CMD"));
  EXPECT_TRUE(command.Exists("TZ_CONTAINER"));
  EXPECT_TRUE(command.Exists("X"));
  EXPECT_FALSE(command.Exists("TZ_SERVICE"));
  EXPECT_FALSE(command.Exists("TZ_OUT_CONTAINER"));
  EXPECT_FALSE(command.Exists("TZ_LANGUAGE"));

  // TZ_CONTAINER fills both containers unless TZ_IN_CONTAINER or TZ_OUT_CONTAINER is given, and an
  // explicit one wins even when empty.
  TzServerCommand empty_in;
  empty_in.Parse("TZ_CONTAINER=|c| TZ_IN_CONTAINER=||", nullptr);
  empty_in.DeriveTriple();
  EXPECT_EQ(empty_in.inContainer, "");
  EXPECT_EQ(empty_in.outContainer, "c");
}

TEST(CommandGrammar, LargeInputs) {
  // A 10 MB value and 100,000 parameters parse completely.
  std::string big = "V=|" + std::string(10 << 20, 'x') + "|";
  TzServerCommand command;
  command.Parse(big, nullptr);
  // 10 << 20 is 10,485,760 bytes, all of which must survive with the delimiters removed.
  EXPECT_EQ(command.Get("V").size(), size_t{10} << 20);

  std::string many;
  for (int i = 0; i < 100000; ++i)
    many += "P" + std::to_string(i) + "=|" + std::to_string(i) + "| ";
  command.Parse(many, nullptr);
  EXPECT_EQ(command.params.size(), 100000u);
  // Get finds the upper-cased key P99999 from a lower-case name.
  EXPECT_EQ(command.Get("p99999"), "99999");
}

}  // namespace
