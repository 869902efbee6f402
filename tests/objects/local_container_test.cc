// The container of local objects: name normalisation, lookup with the current object, creation
// by type code, removal, positions in name order and renaming.
#include "objects/local_container.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Names that hold only blanks, dots, slashes or backslashes normalise to empty; an empty name
// stays empty.
TEST(NormalizeObjectNameTest, FoldsCaseAndDropsBlanksSlashesAndDots) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"My List", "mylist"},
      {" my list ", "mylist"},
      {"MY.LIST", "mylist"},
      {"a/b\\c.d", "abcd"},
      {"TZ_OBJ_DEFAULT_NAME", "tz_obj_default_name"},
      {"tab\there", "tabhere"},
      {"line\r\nfeed", "linefeed"},
      {"cr\ronly", "cr\ronly"},  // a carriage return stays unless a tab or line feed is present
      {"./", ""},
      {" . / \\ ", ""},
      {"", ""},
      {"\xC9t\xE9", "\xC9t\xE9"},  // bytes outside A-Z keep their case
  };
  // Each result is compared in full with the expected text.
  for (const auto& c : cases) EXPECT_EQ(NormalizeObjectName(c.in), c.out) << c.in;
}

// Lookup normalises the name first, so every spelling finds the one object; names that normalise
// to empty are neither found nor created.
TEST(LocalContainerTest, FindsByAnySpellingAndKeepsCurrent) {
  TzLocalContainer container;
  ASSERT_TRUE(container.CreateObject("mylist", obj_type::kStringList));
  TzObj* list = container.FindObject("mylist");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->name(), "mylist");
  EXPECT_EQ(list->type(), obj_type::kStringList);
  for (const char* spelling : {"My List", " my list ", "MY.LIST", "m/y\\l.i.s.t"}) {
    // All four spellings reduce to mylist.
    EXPECT_EQ(container.FindObject(spelling), list) << spelling;
  }
  EXPECT_EQ(container.FindObject("other"), nullptr);
  for (const char* invalid : {"", "./", "   ", "\\.."}) {
    EXPECT_EQ(container.FindObject(invalid), nullptr) << invalid;
    EXPECT_FALSE(container.CreateObject(invalid, obj_type::kBoolean)) << invalid;
  }
  // A failed lookup leaves the current object alone.
  EXPECT_EQ(container.FindObject("MyList"), list);
  // Only mylist exists; the invalid names added nothing.
  EXPECT_EQ(container.Count(), 1);
}

// CreateObject on a name that normalises to one already taken reports success but changes neither
// the type nor the value.
TEST(LocalContainerTest, CreateOnAnExistingNameKeepsTheObject) {
  TzLocalContainer container;
  ASSERT_TRUE(container.CreateObject("x", obj_type::kInteger));
  static_cast<TzObjInteger*>(container.FindObject("x"))->value = 42;
  EXPECT_TRUE(container.CreateObject("X", obj_type::kString));
  TzObj* x = container.FindObject("x");
  EXPECT_EQ(x->type(), obj_type::kInteger);
  EXPECT_EQ(static_cast<TzObjInteger*>(x)->value, 42);
  // Still one object, since X folds to x.
  EXPECT_EQ(container.Count(), 1);
  // Unknown codes give a plain object without a value.
  ASSERT_TRUE(container.CreateObject("plain", 99));
  EXPECT_EQ(container.FindObject("plain")->type(), obj_type::kNone);
}

// Removal works through any spelling, and the removed object is no longer returned as current.
TEST(LocalContainerTest, RemovingTheCurrentObjectForgetsIt) {
  TzLocalContainer container;
  ASSERT_TRUE(container.CreateObject("a", obj_type::kBoolean));
  ASSERT_TRUE(container.CreateObject("b", obj_type::kBoolean));
  ASSERT_NE(container.FindObject("a"), nullptr);  // a is current
  container.RemoveObject("A");
  EXPECT_EQ(container.FindObject("a"), nullptr);
  EXPECT_EQ(container.FindObject("b")->name(), "b");
  // Removing a missing or empty name changes nothing.
  container.RemoveObject("missing");
  container.RemoveObject("");
  EXPECT_EQ(container.Count(), 1);
  // A new object under the removed name is a new one.
  ASSERT_TRUE(container.CreateObject("a", obj_type::kString));
  EXPECT_EQ(container.FindObject("a")->type(), obj_type::kString);
}

// ObjectAt counts from 1 in the order of the normalised names.
TEST(LocalContainerTest, PositionsFollowTheSortedNames) {
  TzLocalContainer container;
  for (const char* name : {"b", "A", "c", "aa", "B1"}) {
    ASSERT_TRUE(container.CreateObject(name, obj_type::kInteger));
  }
  // The names as stored after folding, A to a and B1 to b1, in byte order.
  const char* expected[] = {"a", "aa", "b", "b1", "c"};
  ASSERT_EQ(container.Count(), 5);
  for (int n = 1; n <= 5; ++n) EXPECT_EQ(container.ObjectAt(n)->name(), expected[n - 1]);
  // Backwards and out of order too.
  for (int n = 5; n >= 1; --n) EXPECT_EQ(container.ObjectAt(n)->name(), expected[n - 1]);
  EXPECT_EQ(container.ObjectAt(2)->name(), "aa");
  // 0, negative numbers and Count()+1 are out of range.
  for (int n : {0, -1, 6}) EXPECT_EQ(container.ObjectAt(n), nullptr);
  container.RemoveObject("aa");
  // Positions close up after a removal: b moves from 3 to 2.
  EXPECT_EQ(container.ObjectAt(2)->name(), "b");
  container.ClearAll();
  EXPECT_EQ(container.Count(), 0);
  EXPECT_EQ(container.ObjectAt(1), nullptr);
  // ClearAll on an empty container leaves it empty.
  container.ClearAll();
  EXPECT_EQ(container.Count(), 0);
}

// Rename normalises the new name and refuses one that becomes empty or matches another object.
TEST(LocalContainerTest, RenameMovesTheObjectAndRefusesEmptyOrTakenNames) {
  TzLocalContainer container;
  ASSERT_TRUE(container.CreateObject("old", obj_type::kString));
  ASSERT_TRUE(container.CreateObject("other", obj_type::kString));
  TzObj* object = container.FindObject("old");
  static_cast<TzObjString*>(object)->value = "kept";
  EXPECT_FALSE(container.Rename(*object, "..."));
  EXPECT_FALSE(container.Rename(*object, "Other"));
  // Both refused renames left the name as it was.
  EXPECT_EQ(object->name(), "old");
  ASSERT_TRUE(container.Rename(*object, "New Name"));
  EXPECT_EQ(container.FindObject("old"), nullptr);
  TzObj* renamed = container.FindObject("newname");
  // The same object, with its value, now stands under the new name.
  ASSERT_EQ(renamed, object);
  EXPECT_EQ(static_cast<TzObjString*>(renamed)->value, "kept");
  // newname sorts ahead of other.
  EXPECT_EQ(container.ObjectAt(1)->name(), "newname");
}

}  // namespace
