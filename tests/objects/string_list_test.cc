// String list objects: splitting on separators and keywords, positions, and the sort, whose
// order must be exactly that of a neighbour-exchange sort.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/text.h"
#include "objects/local_object.h"

namespace {

using Items = std::vector<std::string>;

Items Split(const std::string& text, const std::string& separator, Items start = {}) {
  TzObjStringList list;
  for (const auto& item : start) list.Append(item);
  list.AppendSplit(text, separator);
  return list.items();
}

TEST(StringListTest, AppendSplit) {
  const struct {
    std::string text, separator;
    Items expected;
  } cases[] = {
      {"x", "", {"x"}},
      {"x;y", "   ", {"x;y"}},  // blanks only normalise to no separator
      {"", ";", {""}},
      {"a;b;", ";", {"a", "b", ""}},
      {";;", ";", {"", "", ""}},
      {"a;b", " ; ", {"a", "b"}},  // the separator is blank-normalised
      {"a::b:c", "::", {"a", "b:c"}},
      {"aXbxc", "X", {"a", "bxc"}},  // other separators are case-sensitive
      {"a\r\nb\r\n", "tzline", {"a", "b", ""}},
      {"a\r\nb\r", "TZLINE", {"a", "b\r"}},  // the last part keeps its carriage return
      {"a\r\r\nb", "TzLine", {"a\r", "b"}},  // only one carriage return goes
      {"a\tb\t", "TZTAB", {"a", "b", ""}},
      {"a  b   c ", "tzspace", {"a", "b", "c", ""}},
      {"TZLINE", "TZLINEX", {"TZLINE"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Split(c.text, c.separator), c.expected) << c.text << " / " << c.separator;
  }
  EXPECT_EQ(Split("c;d", ";", {"a", "b"}), (Items{"a", "b", "c", "d"}));
}

TEST(StringListTest, PositionOperationsIgnoreInvalidPositions) {
  TzObjStringList list;
  list.AppendSplit("a;b;c", ";");
  list.Set(3, "x");
  list.Set(-1, "x");
  list.Swap(0, 3);
  list.Remove(-1);
  list.Remove(3);
  list.Insert(-1, "x");
  EXPECT_EQ(list.items(), (Items{"a", "b", "c"}));
  EXPECT_EQ(list.Get(3), "");
  EXPECT_EQ(list.Get(-5), "");
  list.Insert(1, "i");
  list.Insert(99, "e;f");  // appended whole, never split
  list.Swap(0, 4);
  list.Set(2, "B");
  EXPECT_EQ(list.items(), (Items{"e;f", "i", "B", "c", "a"}));
  list.Remove(0);
  list.RemoveLast();
  EXPECT_EQ(list.items(), (Items{"i", "B", "c"}));
  list.AppendList(list);
  EXPECT_EQ(list.items(), (Items{"i", "B", "c", "i", "B", "c"}));
  TzObjStringList other;
  other.CopyFrom(list);
  EXPECT_EQ(other.items(), list.items());
  list.Clear();
  list.RemoveLast();
  EXPECT_EQ(list.Size(), 0);
}

// The neighbour-exchange sort, written out as the reference order.
Items BubbleSort(Items items, bool numeric) {
  const auto greater = [numeric](const std::string& a, const std::string& b) {
    if (numeric) return ParseDecimal(a) > ParseDecimal(b);
    std::string la = a, lb = b;
    ToLowerText(la);
    ToLowerText(lb);
    return la.compare(lb) > 0;
  };
  const size_t size = items.size();
  for (size_t i = 1; i < size; ++i) {
    for (size_t j = size - 1; j >= i; --j) {
      if (greater(items[j - 1], items[j])) std::swap(items[j - 1], items[j]);
    }
  }
  return items;
}

Items Sorted(const Items& items, bool numeric) {
  TzObjStringList list;
  for (const auto& item : items) list.Append(item);
  list.Sort(numeric);
  return list.items();
}

TEST(StringListTest, SortExamples) {
  EXPECT_EQ(Sorted({"10", "9", "b", "A"}, false), (Items{"10", "9", "A", "b"}));
  EXPECT_EQ(Sorted({"10", "9", "b", "A"}, true), (Items{"b", "A", "9", "10"}));
  EXPECT_EQ(Sorted({"-3", " 7", "+2x", "0", "abc"}, true), (Items{"-3", "0", "abc", "+2x", " 7"}));
  // Bytes above 0x7f sort after ASCII; case is ignored, equal keys keep their order.
  EXPECT_EQ(Sorted({"\xE9", "b", "B", "a"}, false), (Items{"a", "b", "B", "\xE9"}));
  EXPECT_EQ(Sorted({}, false), Items{});
}

TEST(StringListTest, SortGivesTheExchangeSortOrderOnRandomInput) {
  std::mt19937 random(12345);
  // Few distinct keys, so that many items compare equal but differ in text.
  const std::vector<std::string> pieces = {"a", "A", "b",  "B",    "1",  "01", "-1", "10",
                                           "x", "",  " 2", "\xE9", "+1", "Ab", "aB"};
  for (int round = 0; round < 300; ++round) {
    Items items(random() % 40);
    for (auto& item : items) {
      item = pieces[random() % pieces.size()];
      if (random() % 3 == 0) item += pieces[random() % pieces.size()];
    }
    for (bool numeric : {false, true}) {
      ASSERT_EQ(Sorted(items, numeric), BubbleSort(items, numeric)) << round << " " << numeric;
    }
  }
}

}  // namespace
