// OBJECT commands on the container and on scalar and list objects, through TzRequest::Command:
// results, errors with their info texts, and that failed commands leave objects as they were.
#include "objects/object_commands.h"

#include <gtest/gtest.h>

#include <string>

#include "object_test_util.h"

namespace {

using objtest::Err;
using objtest::ObjectRequest;
using objtest::Ok;

// CREATE with and without NAME, TYPE and VALUE, how each type parses its first value, and the
// error codes with their info texts.
TEST(ObjectCommandsTest, CreateAndTypes) {
  ObjectRequest r;
  // Without NAME the object is TZ_OBJ_DEFAULT_NAME, stored folded; creating it again fails 108,
  // while REPLACE=| yes | swaps in an INTEGER. A NAME with no TYPE or an empty TYPE fails 101, an
  // unknown TYPE 102, and a name that folds to empty 103, each with the trimmed name. On creation,
  // the value True with blanks is TRUE but 1 is FALSE, -42abc gives -42, and a string keeps its
  // blanks. GET_NUM 8 counts the default object, b1, b2, i1, s1, l1, k1 and k2.
  r.Check({
      Ok("TZ_CMD=|LOCAL:OBJECT:GET_NUM|", "0"),
      Ok("TZ_CMD=|LOCAL:OBJECT:CREATE| TYPE=|string|"),
      Ok("TZ_CMD=|LOCAL:OBJECT:GET_NAME| INDEX=|1|", "tz_obj_default_name"),
      Err("TZ_CMD=|LOCAL:OBJECT:CREATE| TYPE=|STRING|", 108, "TZ_OBJ_DEFAULT_NAME"),
      Ok("TZ_CMD=|LOCAL:OBJECT:CREATE| TYPE=| integer | REPLACE=| yes |"),
      Ok("TZ_CMD=|LOCAL:OBJECT:GET_TYPE| NAME=|TZ_OBJ_DEFAULT_NAME|", "INTEGER"),
      Err("TZ_CMD=|LOCAL:OBJECT:CREATE| NAME=| b 1 |", 101, "b 1"),
      Err("TZ_CMD=|LOCAL:OBJECT:CREATE| NAME=|b1| TYPE=||", 101, "b1"),
      Err("TZ_CMD=|LOCAL:OBJECT:CREATE| NAME=|b1| TYPE=|BOOL|", 102, "b1"),
      Err("TZ_CMD=|LOCAL:OBJECT:CREATE| NAME=|b1| TYPE=|UNKNOWN|", 102, "b1"),
      Err("TZ_CMD=|LOCAL:OBJECT:CREATE| NAME=|./| TYPE=|BOOLEAN|", 103, "./"),
      Ok("TZ_CMD=|LOCAL:OBJECT:CREATE| NAME=|b1| TYPE=|BOOLEAN| VALUE=|  True |"),
      Ok("TZ_CMD=|LOCAL:OBJECT:BOOLEAN_GET_VALUE| NAME=|B1|", "TRUE"),
      Ok("TZ_CMD=|LOCAL:OBJECT:CREATE| NAME=|b2| TYPE=|BOOLEAN| VALUE=|1|"),
      Ok("TZ_CMD=|LOCAL:OBJECT:BOOLEAN_GET_VALUE| NAME=|b2|", "FALSE"),
      Ok("TZ_CMD=|LOCAL:OBJECT:CREATE| NAME=|i1| TYPE=|INTEGER| VALUE=| -42abc |"),
      Ok("TZ_CMD=|LOCAL:OBJECT:INTEGER_GET_VALUE| NAME=|i1|", "-42"),
      Ok("TZ_CMD=|LOCAL:OBJECT:CREATE| NAME=|s1| TYPE=|STRING| VALUE=|  raw  text |"),
      Ok("TZ_CMD=|LOCAL:OBJECT:STRING_GET_VALUE| NAME=|s1|", "  raw  text "),
      Ok("TZ_CMD=|LOCAL:OBJECT:CREATE| NAME=|l1| TYPE=|STRINGLIST| VALUE=|a b;c| SEPARATOR=|;|"),
      Ok("TZ_CMD=|LOCAL:OBJECT:STRINGLIST_GET_SIZE| NAME=|l1|", "2"),
      Ok("TZ_CMD=|LOCAL:OBJECT:CREATE| NAME=|k1| TYPE=|INDSTRINGLIST| VALUE=|a:1&b:2| "
         "KEYSEP=|&| VALSEP=|:| CASE_SENSITIVE=|yes|"),
      Ok("TZ_CMD=|LOCAL:OBJECT:INDSTRINGLIST_GET_VALUES| NAME=|k1| MODE=|STRING|", "a=1;b=2"),
      Ok("TZ_CMD=|LOCAL:OBJECT:CREATE| NAME=|k2| TYPE=|INDSTRINGLIST| CASE_SENSITIVE=|YES|"),
      Ok("TZ_CMD=|LOCAL:OBJECT:INDSTRINGLIST_SET_VALUE| NAME=|k2| KEY=|x| VALUE=|1|"),
      Ok("TZ_CMD=|LOCAL:OBJECT:INDSTRINGLIST_KEY_EXIST| NAME=|k2| KEY=|X|", "NO"),
      Ok("TZ_CMD=|LOCAL:OBJECT:GET_NUM|", "8"),
      Ok("TZ_CMD=|LOCAL:OBJECT:GET_TYPE| NAME=|k2|", "INDSTRINGLIST"),
      Err("TZ_CMD=|LOCAL:OBJECT:GET_TYPE| NAME=| no such |", 110, "no such"),
      Err("TZ_CMD=|LOCAL:OBJECT:GET_TYPE|", 110, ""),
      // A wrong-type lookup reports 102 with the name.
      Err("TZ_CMD=|LOCAL:OBJECT:BOOLEAN_GET_VALUE| NAME=|i1|", 102, "i1"),
      Err("TZ_CMD=|LOCAL:OBJECT:STRINGLIST_GET_SIZE| NAME=|k1|", 102, "k1"),
  });
}

// Container commands: GET_NAME by position, EXIST, REMOVE, SET_NAME and CLEAR_ALL.
TEST(ObjectCommandsTest, ContainerCommands) {
  ObjectRequest r;
  // A is stored as a, so the positions run a, b, c. INDEX is trimmed; 0, a value past the count, a
  // negative, a word, an absent INDEX or a huge number fails 109 with the text given. REMOVE of a
  // missing or absent name succeeds. SET_NAME without NAME, or with a NEW_NAME that folds to
  // empty, fails 102 naming the request parameter; a taken name fails 108 and a missing object
  // 106. Renamed to Z.Z, the object is zz at position 2 after b and keeps its TRUE.
  r.Check({
      Ok("TZ_CMD=|LOCAL:OBJECT:CREATE| NAME=|b| TYPE=|BOOLEAN|"),
      Ok("TZ_CMD=|LOCAL:OBJECT:CREATE| NAME=|A| TYPE=|BOOLEAN|"),
      Ok("TZ_CMD=|LOCAL:OBJECT:CREATE| NAME=|c| TYPE=|BOOLEAN|"),
      Ok("TZ_CMD=|LOCAL:OBJECT:GET_NAME| INDEX=| 1 |", "a"),
      Ok("TZ_CMD=|LOCAL:OBJECT:GET_NAME| INDEX=|3|", "c"),
      Err("TZ_CMD=|LOCAL:OBJECT:GET_NAME| INDEX=|0|", 109, "0"),
      Err("TZ_CMD=|LOCAL:OBJECT:GET_NAME| INDEX=| 4 |", 109, "4"),
      Err("TZ_CMD=|LOCAL:OBJECT:GET_NAME| INDEX=|-1|", 109, "-1"),
      Err("TZ_CMD=|LOCAL:OBJECT:GET_NAME| INDEX=|two|", 109, "two"),
      Err("TZ_CMD=|LOCAL:OBJECT:GET_NAME|", 109, ""),
      Err("TZ_CMD=|LOCAL:OBJECT:GET_NAME| INDEX=|99999999999999|", 109, "99999999999999"),
      Ok("TZ_CMD=|LOCAL:OBJECT:EXIST| NAME=| C |", "YES"),
      Ok("TZ_CMD=|LOCAL:OBJECT:EXIST| NAME=|d|", "NO"),
      Ok("TZ_CMD=|LOCAL:OBJECT:EXIST|", "NO"),
      Ok("TZ_CMD=|LOCAL:OBJECT:REMOVE| NAME=|c|"),
      Ok("TZ_CMD=|LOCAL:OBJECT:REMOVE| NAME=|c|"),
      Ok("TZ_CMD=|LOCAL:OBJECT:REMOVE|"),
      Ok("TZ_CMD=|LOCAL:OBJECT:GET_NUM|", "2"),
      // Renaming.
      Err("TZ_CMD=|LOCAL:OBJECT:SET_NAME| NEW_NAME=|x|", 102, "OBJECT:SET_NAME:NAME", "REQUEST"),
      Err("TZ_CMD=|LOCAL:OBJECT:SET_NAME| NAME=|a| NEW_NAME=|  |", 102, "OBJECT:SET_NAME:NEW_NAME",
          "REQUEST"),
      Err("TZ_CMD=|LOCAL:OBJECT:SET_NAME| NAME=|a| NEW_NAME=|B|", 108, "B"),
      Err("TZ_CMD=|LOCAL:OBJECT:SET_NAME| NAME=|zz| NEW_NAME=|y|", 106, "zz"),
      Err("TZ_CMD=|LOCAL:OBJECT:SET_NAME| NAME=|a| NEW_NAME=|...|", 102, "OBJECT:SET_NAME:NEW_NAME",
          "REQUEST"),
      Ok("TZ_CMD=|LOCAL:OBJECT:BOOLEAN_SET_VALUE| NAME=|a| VALUE=|true|"),
      Ok("TZ_CMD=|LOCAL:OBJECT:SET_NAME| NAME=|a| NEW_NAME=|Z.Z|"),
      Ok("TZ_CMD=|LOCAL:OBJECT:EXIST| NAME=|a|", "NO"),
      Ok("TZ_CMD=|LOCAL:OBJECT:GET_NAME| INDEX=|2|", "zz"),
      Ok("TZ_CMD=|LOCAL:OBJECT:BOOLEAN_GET_VALUE| NAME=|zz|", "TRUE"),
      Ok("TZ_CMD=|LOCAL:OBJECT:CLEAR_ALL|"),
      Ok("TZ_CMD=|LOCAL:OBJECT:GET_NUM|", "0"),
      Ok("TZ_CMD=|LOCAL:OBJECT:CLEAR_ALL|"),
  });
}

// COPY between two objects of one type replaces the destination's value with the source's.
TEST(ObjectCommandsTest, CopyBetweenObjects) {
  ObjectRequest r;
  // Different types fail 112 as source - dest, an object onto itself in any spelling fails 111,
  // and a missing or absent object fails 110; none of these changed s1 or i1. For strings, OFFSET
  // x and NUM_BYTES -9 do not shorten the copy.
  r.Check({
      Ok("TZ_CMD=|LOCAL:OBJECT:CREATE| NAME=|s1| TYPE=|STRING| VALUE=|abc|"),
      Ok("TZ_CMD=|LOCAL:OBJECT:CREATE| NAME=|s2| TYPE=|STRING|"),
      Ok("TZ_CMD=|LOCAL:OBJECT:CREATE| NAME=|i1| TYPE=|INTEGER| VALUE=|7|"),
      Ok("TZ_CMD=|LOCAL:OBJECT:CREATE| NAME=|i2| TYPE=|INTEGER|"),
      Ok("TZ_CMD=|LOCAL:OBJECT:CREATE| NAME=|b1| TYPE=|BOOLEAN| VALUE=|TRUE|"),
      Ok("TZ_CMD=|LOCAL:OBJECT:CREATE| NAME=|b2| TYPE=|BOOLEAN|"),
      Ok("TZ_CMD=|LOCAL:OBJECT:CREATE| NAME=|l1| TYPE=|STRINGLIST| VALUE=|x;y| SEPARATOR=|;|"),
      Ok("TZ_CMD=|LOCAL:OBJECT:CREATE| NAME=|l2| TYPE=|STRINGLIST| VALUE=|old|"),
      Ok("TZ_CMD=|LOCAL:OBJECT:CREATE| NAME=|k1| TYPE=|INDSTRINGLIST| VALUE=|a=1| "
         "CASE_SENSITIVE=|YES|"),
      Ok("TZ_CMD=|LOCAL:OBJECT:CREATE| NAME=|k2| TYPE=|INDSTRINGLIST| VALUE=|z=9|"),
      Err("TZ_CMD=|LOCAL:OBJECT:COPY| SNAME=|s1| NAME=|i1|", 112, "s1 - i1"),
      Err("TZ_CMD=|LOCAL:OBJECT:COPY| SNAME=|s1| NAME=| S1 |", 111, "s1"),
      Err("TZ_CMD=|LOCAL:OBJECT:COPY| SNAME=|nope| NAME=|s1|", 110, "nope"),
      Err("TZ_CMD=|LOCAL:OBJECT:COPY| SNAME=|s1| NAME=|nope|", 110, "nope"),
      Err("TZ_CMD=|LOCAL:OBJECT:COPY| NAME=|s1|", 110, ""),
      Ok("TZ_CMD=|LOCAL:OBJECT:STRING_GET_VALUE| NAME=|s1|", "abc"),
      Ok("TZ_CMD=|LOCAL:OBJECT:INTEGER_GET_VALUE| NAME=|i1|", "7"),
      Ok("TZ_CMD=|LOCAL:OBJECT:COPY| SNAME=|s1| NAME=|s2| OFFSET=|x| NUM_BYTES=|-9|"),
      Ok("TZ_CMD=|LOCAL:OBJECT:STRING_GET_VALUE| NAME=|s2|", "abc"),
      Ok("TZ_CMD=|LOCAL:OBJECT:COPY| SNAME=|i1| NAME=|i2|"),
      Ok("TZ_CMD=|LOCAL:OBJECT:INTEGER_GET_VALUE| NAME=|i2|", "7"),
      Ok("TZ_CMD=|LOCAL:OBJECT:COPY| SNAME=|b1| NAME=|b2|"),
      Ok("TZ_CMD=|LOCAL:OBJECT:BOOLEAN_GET_VALUE| NAME=|b2|", "TRUE"),
      Ok("TZ_CMD=|LOCAL:OBJECT:COPY| SNAME=|l1| NAME=|l2|"),
      Ok("TZ_CMD=|LOCAL:OBJECT:STRINGLIST_GET_SIZE| NAME=|l2|", "2"),
      Ok("TZ_CMD=|LOCAL:OBJECT:STRINGLIST_GET_VALUE| NAME=|l2| INDEX=|1|", "x"),
      // The case flag travels with the entries.
      Ok("TZ_CMD=|LOCAL:OBJECT:COPY| SNAME=|k1| NAME=|k2|"),
      Ok("TZ_CMD=|LOCAL:OBJECT:INDSTRINGLIST_GET_VALUES| NAME=|k2| MODE=|STRING|", "a=1"),
      Ok("TZ_CMD=|LOCAL:OBJECT:INDSTRINGLIST_SET_VALUE| NAME=|k2| KEY=|b| VALUE=|2|"),
      Ok("TZ_CMD=|LOCAL:OBJECT:INDSTRINGLIST_GET_VALUES| NAME=|k2| MODE=|STRING|", "a=1;b=2"),
  });
}

// Get and set for booleans, integers held in 32 bits, and strings kept raw.
TEST(ObjectCommandsTest, Scalars) {
  ObjectRequest r;
  // Only true, in any case and trimmed, sets TRUE; yes gives FALSE. Integers saturate: 99999999999
  // becomes 2147483647, the minimum -2147483648 round-trips, and abc gives 0. STRING_SET_VALUE
  // without VALUE sets an empty string.
  r.Check({
      Ok("TZ_CMD=|LOCAL:OBJECT:CREATE| NAME=|b| TYPE=|BOOLEAN|"),
      Ok("TZ_CMD=|LOCAL:OBJECT:CREATE| NAME=|i| TYPE=|INTEGER|"),
      Ok("TZ_CMD=|LOCAL:OBJECT:CREATE| NAME=|s| TYPE=|STRING|"),
      Ok("TZ_CMD=|LOCAL:OBJECT:BOOLEAN_GET_VALUE| NAME=|b|", "FALSE"),
      Ok("TZ_CMD=|LOCAL:OBJECT:BOOLEAN_SET_VALUE| NAME=|b| VALUE=| tRuE |"),
      Ok("TZ_CMD=|LOCAL:OBJECT:BOOLEAN_GET_VALUE| NAME=|b|", "TRUE"),
      Ok("TZ_CMD=|LOCAL:OBJECT:BOOLEAN_SET_VALUE| NAME=|b| VALUE=|yes|"),
      Ok("TZ_CMD=|LOCAL:OBJECT:BOOLEAN_GET_VALUE| NAME=|b|", "FALSE"),
      Err("TZ_CMD=|LOCAL:OBJECT:BOOLEAN_SET_VALUE| NAME=|i| VALUE=|TRUE|", 102, "i"),
      Ok("TZ_CMD=|LOCAL:OBJECT:INTEGER_GET_VALUE| NAME=|i|", "0"),
      Ok("TZ_CMD=|LOCAL:OBJECT:INTEGER_SET_VALUE| NAME=|i| VALUE=| -2147483648 |"),
      Ok("TZ_CMD=|LOCAL:OBJECT:INTEGER_GET_VALUE| NAME=|i|", "-2147483648"),
      Ok("TZ_CMD=|LOCAL:OBJECT:INTEGER_SET_VALUE| NAME=|i| VALUE=|99999999999|"),
      Ok("TZ_CMD=|LOCAL:OBJECT:INTEGER_GET_VALUE| NAME=|i|", "2147483647"),
      Ok("TZ_CMD=|LOCAL:OBJECT:INTEGER_SET_VALUE| NAME=|i| VALUE=|abc|"),
      Ok("TZ_CMD=|LOCAL:OBJECT:INTEGER_GET_VALUE| NAME=|i|", "0"),
      Err("TZ_CMD=|LOCAL:OBJECT:INTEGER_SET_VALUE| NAME=|s| VALUE=|1|", 102, "s"),
      Err("TZ_CMD=|LOCAL:OBJECT:INTEGER_GET_VALUE| NAME=|x|", 110, "x"),
      Ok("TZ_CMD=|LOCAL:OBJECT:STRING_SET_VALUE| NAME=|s| VALUE=| a  b |"),
      Ok("TZ_CMD=|LOCAL:OBJECT:STRING_GET_VALUE| NAME=|s|", " a  b "),
      Ok("TZ_CMD=|LOCAL:OBJECT:STRING_SET_VALUE| NAME=|s|"),
      Ok("TZ_CMD=|LOCAL:OBJECT:STRING_GET_VALUE| NAME=|s|", ""),
      Err("TZ_CMD=|LOCAL:OBJECT:STRING_GET_VALUE| NAME=|b|", 102, "b"),
  });
  // The result also lands in the result variable.
  EXPECT_EQ(r.Text("TZ_CMD=|LOCAL:OBJECT:INTEGER_GET_VALUE| NAME=|i| TZ_VAR=|n|"), "0");
  // Reads back the variable n that TZ_VAR named.
  EXPECT_EQ(r.Text("TZ_CMD=|LOCAL:VARIABLE:GET| NAME=|n|"), "0");
}

// STRINGLIST positions count from 1; FIRST and LAST work in any case, and a read without INDEX
// takes the last entry.
TEST(ObjectCommandsTest, StringListCommands) {
  ObjectRequest r;
  const std::string list = "TZ_CMD=|LOCAL:OBJECT:STRINGLIST_";
  // An empty list fails a read with 114; REMOVE with no INDEX or with LAST succeeds but FIRST
  // fails. INDEX 0, past the end, negative, empty, a word or 4294967297 fails 114. INSERT at an
  // INDEX adds VALUE as one entry, even x;y, and 99 appends; without INDEX it splits on SEPARATOR
  // and appends, giving seven entries. After the swap and three removals the list is a, c, x;y, p,
  // which sorts to a, c, p, x;y. NUMERIC sorting puts b first and 10 last; plain sorting puts 10
  // first and A third, as byte order does. Adding l to itself doubles 4 to 8, and appending m
  // makes 9.
  r.Check({
      Ok("TZ_CMD=|LOCAL:OBJECT:CREATE| NAME=|l| TYPE=|STRINGLIST|"),
      Err(list + "GET_VALUE| NAME=|l|", 114, "l"),
      Err(list + "GET_VALUE| NAME=|l| INDEX=|first|", 114, "l"),
      Ok(list + "REMOVE| NAME=|l|"),
      Err(list + "REMOVE| NAME=|l| INDEX=|FIRST|", 114, "l"),
      Ok(list + "REMOVE| NAME=|l| INDEX=|LAST|"),
      Ok(list + "SET_VALUE| NAME=|l| VALUE=|a,b,c| SEPARATOR=|,|"),
      Ok(list + "GET_SIZE| NAME=|l|", "3"),
      Ok(list + "GET_VALUE| NAME=|l|", "c"),
      Ok(list + "GET_VALUE| NAME=|l| INDEX=| last |", "c"),
      Ok(list + "GET_VALUE| NAME=|l| INDEX=|First|", "a"),
      Ok(list + "GET_VALUE| NAME=|l| INDEX=|2|", "b"),
      Err(list + "GET_VALUE| NAME=|l| INDEX=|0|", 114, "l"),
      Err(list + "GET_VALUE| NAME=|l| INDEX=|4|", 114, "l"),
      Err(list + "GET_VALUE| NAME=|l| INDEX=|-1|", 114, "l"),
      Err(list + "GET_VALUE| NAME=|l| INDEX=||", 114, "l"),
      Err(list + "GET_VALUE| NAME=|l| INDEX=|x|", 114, "l"),
      Err(list + "GET_VALUE| NAME=|l| INDEX=|4294967297|", 114, "l"),
      Ok(list + "SET_VALUE| NAME=|l| INDEX=| 2 | VALUE=| B |"),
      Ok(list + "GET_VALUE| NAME=|l| INDEX=|2|", " B "),
      Err(list + "SET_VALUE| NAME=|l| INDEX=|0| VALUE=|z|", 114, "l"),
      Err(list + "SET_VALUE| NAME=|l| INDEX=|4| VALUE=|z|", 114, "l"),
      Err(list + "SET_VALUE| NAME=|l| INDEX=|| VALUE=|z|", 114, "l"),
      Ok(list + "INSERT| NAME=|l| INDEX=|1| VALUE=|first|"),
      Ok(list + "INSERT| NAME=|l| INDEX=|99| VALUE=|x;y| SEPARATOR=|;|"),
      Ok(list + "INSERT| NAME=|l| VALUE=|p;q| SEPARATOR=|;|"),
      Err(list + "INSERT| NAME=|l| INDEX=|0| VALUE=|z|", 114, "l"),
      Err(list + "INSERT| NAME=|l| INDEX=|-3| VALUE=|z|", 114, "l"),
      Err(list + "INSERT| NAME=|l| INDEX=|| VALUE=|z|", 114, "l"),
      Ok(list + "GET_SIZE| NAME=|l|", "7"),
      Ok(list + "GET_VALUE| NAME=|l| INDEX=|5|", "x;y"),
      Ok(list + "GET_VALUE| NAME=|l| INDEX=|7|", "q"),
      Err(list + "SWAP| NAME=|l| INDEX1=|1|", 114, "l"),
      Err(list + "SWAP| NAME=|l| INDEX1=|1| INDEX2=|8|", 114, "l"),
      Err(list + "SWAP| NAME=|l| INDEX1=|0| INDEX2=|1|", 114, "l"),
      Ok(list + "GET_VALUE| NAME=|l| INDEX=|1|", "first"),
      Ok(list + "SWAP| NAME=|l| INDEX1=|1| INDEX2=|7|"),
      Ok(list + "GET_VALUE| NAME=|l| INDEX=|1|", "q"),
      Ok(list + "REMOVE| NAME=|l| INDEX=|first|"),
      Ok(list + "REMOVE| NAME=|l| INDEX=|LAST|"),
      Ok(list + "REMOVE| NAME=|l| INDEX=|2|"),
      Err(list + "REMOVE| NAME=|l| INDEX=|5|", 114, "l"),
      Err(list + "REMOVE| NAME=|l| INDEX=||", 114, "l"),
      Ok(list + "GET_SIZE| NAME=|l|", "4"),
      Ok(list + "SORT| NAME=|l|"),
      Ok(list + "GET_VALUE| NAME=|l| INDEX=|1|", "a"),
      Ok(list + "GET_VALUE| NAME=|l| INDEX=|3|", "p"),
      Ok(list + "GET_VALUE| NAME=|l| INDEX=|4|", "x;y"),
      Ok(list + "REMOVE| NAME=|l| INDEX=|all|"),
      Ok(list + "GET_SIZE| NAME=|l|", "0"),
      Ok(list + "SET_VALUE| NAME=|l| VALUE=|10,9,b,A| SEPARATOR=|,|"),
      Ok(list + "SORT| NAME=|l| NUMERIC=| yes |"),
      Ok(list + "GET_VALUE| NAME=|l| INDEX=|1|", "b"),
      Ok(list + "GET_VALUE| NAME=|l| INDEX=|4|", "10"),
      Ok(list + "SORT| NAME=|l| NUMERIC=|no|"),
      Ok(list + "GET_VALUE| NAME=|l| INDEX=|1|", "10"),
      Ok(list + "GET_VALUE| NAME=|l| INDEX=|3|", "A"),
      // Adding a list to itself doubles it.
      Ok(list + "ADD_STRINGLIST| SNAME=|l| NAME=| L |"),
      Ok(list + "GET_SIZE| NAME=|l|", "8"),
      Ok("TZ_CMD=|LOCAL:OBJECT:CREATE| NAME=|m| TYPE=|STRINGLIST| VALUE=|m1|"),
      Ok(list + "ADD_STRINGLIST| SNAME=|m| NAME=|l|"),
      Ok(list + "GET_VALUE| NAME=|l|", "m1"),
      Ok(list + "GET_SIZE| NAME=|m|", "1"),
      Err(list + "ADD_STRINGLIST| SNAME=|none| NAME=|nada|", 110, "none"),
      Err(list + "ADD_STRINGLIST| SNAME=|m| NAME=|nada|", 110, "nada"),
      Ok("TZ_CMD=|LOCAL:OBJECT:CREATE| NAME=|s| TYPE=|STRING|"),
      Err(list + "ADD_STRINGLIST| SNAME=|s| NAME=|l|", 102, "s"),
      Err(list + "SORT| NAME=|s|", 102, "s"),
      Err(list + "SWAP| NAME=|nada| INDEX1=|1| INDEX2=|1|", 110, "nada"),
      Ok(list + "GET_SIZE| NAME=|l|", "9"),
  });
}

// INDSTRINGLIST keys are trimmed and upper-cased unless CASE_SENSITIVE is set, values keep their
// blanks, and pairs default to = between key and value and ; between pairs.
TEST(ObjectCommandsTest, IndexedStringListCommands) {
  ObjectRequest r;
  const std::string ind = "TZ_CMD=|LOCAL:OBJECT:INDSTRINGLIST_";
  // SET_VALUE without KEY or VALUE changes nothing, so five pairs remain. GET_KEY with INDEX 0,
  // negative or a word gives the first key, and past the end gives an empty text; GET_VALUE
  // prefers KEY to INDEX and fails 115 with neither. MODE with blanks inside STRING counts as
  // STRING but lower-case string does not, so that call sets variables with the trimmed PREFIX.
  // Adding k2 replaces C's value with new and adds F; adding k to itself changes nothing. REMOVE
  // without KEY empties the list.
  r.Check({
      Ok("TZ_CMD=|LOCAL:OBJECT:CREATE| NAME=|k| TYPE=|INDSTRINGLIST|"),
      Ok(ind + "GET_SIZE| NAME=|k|", "0"),
      Ok(ind + "GET_VALUES| NAME=|k| MODE=|STRING|", ""),
      Ok(ind + "SET_VALUE| NAME=|k| KEY=| a key | VALUE=| v |"),
      Ok(ind + "GET_VALUE| NAME=|k| KEY=|A key|", " v "),
      Ok(ind + "GET_KEY| NAME=|k|", "A KEY"),
      Ok(ind + "SET_VALUE| NAME=|k| VALUE=|b=2;c=3|"),
      Ok(ind + "SET_VALUE| NAME=|k| VALUE=|d:4&e:5| KEYSEP=|&| VALSEP=|:|"),
      Ok(ind + "SET_VALUE| NAME=|k|"),
      Ok(ind + "GET_SIZE| NAME=|k|", "5"),
      Ok(ind + "GET_VALUES| NAME=|k| MODE=| STR ING |", "A KEY= v ;B=2;C=3;D=4;E=5"),
      Ok(ind + "GET_KEY| NAME=|k| INDEX=|2|", "B"),
      Ok(ind + "GET_KEY| NAME=|k| INDEX=|0|", "A KEY"),
      Ok(ind + "GET_KEY| NAME=|k| INDEX=|-4|", "A KEY"),
      Ok(ind + "GET_KEY| NAME=|k| INDEX=|x|", "A KEY"),
      Ok(ind + "GET_KEY| NAME=|k| INDEX=|6|", ""),
      Ok(ind + "GET_VALUE| NAME=|k| INDEX=|3|", "3"),
      Ok(ind + "GET_VALUE| NAME=|k| INDEX=||", " v "),
      Ok(ind + "GET_VALUE| NAME=|k| KEY=|e| INDEX=|1|", "5"),
      Err(ind + "GET_VALUE| NAME=|k| INDEX=|9|", 115, "k"),
      Err(ind + "GET_VALUE| NAME=|k|", 115, "k"),
      Err(ind + "GET_VALUE| NAME=|k| KEY=|zz|", 115, "k"),
      Err(ind + "GET_VALUE| NAME=|q| KEY=|zz|", 110, "q"),
      Ok(ind + "KEY_EXIST| NAME=|k| KEY=|  c |", "YES"),
      Ok(ind + "KEY_EXIST| NAME=|k| KEY=|z|", "NO"),
      // An empty key fails before the lookup; otherwise the lookup error comes first.
      Err(ind + "KEY_EXIST| NAME=|nope| KEY=||", 115, "nope"),
      Err(ind + "KEY_EXIST| NAME=|nope| KEY=|a|", 110, "nope"),
      Err(ind + "REMOVE| NAME=|nope| KEY=|zz|", 110, "nope"),
      Err(ind + "REMOVE| NAME=|k| KEY=|zz|", 115, "k"),
      Ok(ind + "REMOVE| NAME=|k| KEY=|b|"),
      Ok(ind + "GET_VALUES| NAME=|k| MODE=|STRING| KEYSEP=|&| VALSEP=|:|", "A KEY: v &C:3&D:4&E:5"),
      // Any other mode sets variables named prefix + key.
      Ok(ind + "GET_VALUES| NAME=|k| MODE=|string| PREFIX=| p_ |"),
      Ok("TZ_CMD=|LOCAL:VARIABLE:GET| NAME=|P_C|", "3"),
      Ok("TZ_CMD=|LOCAL:VARIABLE:GET| NAME=|p_a key|", " v "),
      Ok("TZ_CMD=|LOCAL:OBJECT:CREATE| NAME=|k2| TYPE=|INDSTRINGLIST| VALUE=|c=new;f=6|"),
      Ok(ind + "ADD_INDSTRINGLIST| SNAME=|k2| NAME=|k|"),
      Ok(ind + "ADD_INDSTRINGLIST| SNAME=|k| NAME=|k|"),
      Ok(ind + "GET_VALUES| NAME=|k| MODE=|STRING|", "A KEY= v ;C=new;D=4;E=5;F=6"),
      Err(ind + "ADD_INDSTRINGLIST| SNAME=|k2| NAME=|none|", 110, "none"),
      Ok(ind + "REMOVE| NAME=|k|"),
      Ok(ind + "GET_SIZE| NAME=|k|", "0"),
      Ok(ind + "GET_SIZE| NAME=|k2|", "2"),
      Ok(ind + "GET_KEY| NAME=|k|", ""),
  });
}

// Each failing command, run alone, must return false and leave l as a;b;c, s as keep and the
// object count at two.
TEST(ObjectCommandsTest, FailedCommandsLeaveObjectsUnchanged) {
  ObjectRequest r;
  r.Check({Ok("TZ_CMD=|LOCAL:OBJECT:CREATE| NAME=|l| TYPE=|STRINGLIST| VALUE=|a;b;c| "
              "SEPARATOR=|;|"),
           Ok("TZ_CMD=|LOCAL:OBJECT:CREATE| NAME=|s| TYPE=|STRING| VALUE=|keep|")});
  const char* failing[] = {
      "TZ_CMD=|LOCAL:OBJECT:STRINGLIST_SET_VALUE| NAME=|l| INDEX=|9| VALUE=|x|",
      "TZ_CMD=|LOCAL:OBJECT:STRINGLIST_SWAP| NAME=|l| INDEX1=|1| INDEX2=|-1|",
      "TZ_CMD=|LOCAL:OBJECT:STRINGLIST_REMOVE| NAME=|l| INDEX=|0|",
      "TZ_CMD=|LOCAL:OBJECT:STRINGLIST_INSERT| NAME=|l| INDEX=|-1| VALUE=|x|",
      "TZ_CMD=|LOCAL:OBJECT:CREATE| NAME=|l| TYPE=|STRING|",
      "TZ_CMD=|LOCAL:OBJECT:CREATE| NAME=|l| TYPE=|BAD| REPLACE=|YES|",
      "TZ_CMD=|LOCAL:OBJECT:COPY| SNAME=|s| NAME=|l|",
      "TZ_CMD=|LOCAL:OBJECT:SET_NAME| NAME=|l| NEW_NAME=|s|",
      "TZ_CMD=|LOCAL:OBJECT:SET_NAME| NAME=|l| NEW_NAME=|/|",
      "TZ_CMD=|LOCAL:OBJECT:STRING_SET_VALUE| NAME=|l| VALUE=|x|",
  };
  // The list includes CREATE with REPLACE and a bad TYPE, which must not drop l before failing.
  for (const char* command : failing) {
    EXPECT_FALSE(r.Run(command)) << command;
    EXPECT_EQ(r.Text("TZ_CMD=|LOCAL:OBJECT:STRINGLIST_GET_SIZE| NAME=|l|"), "3") << command;
    EXPECT_EQ(r.Text("TZ_CMD=|LOCAL:OBJECT:STRINGLIST_GET_VALUE| NAME=|l| INDEX=|1|"), "a");
    EXPECT_EQ(r.Text("TZ_CMD=|LOCAL:OBJECT:STRING_GET_VALUE| NAME=|s|"), "keep");
    EXPECT_EQ(r.Text("TZ_CMD=|LOCAL:OBJECT:GET_NUM|"), "2");
  }
}

// LookupTyped called directly: without a type any type matches; a wrong type sets 102 and a
// missing object 110, each with the name as passed, plus the description for 110.
TEST(ObjectCommandsTest, LookupTypedReportsMissingAndWrongType) {
  ObjectRequest r;
  ASSERT_TRUE(r.Run("TZ_CMD=|LOCAL:OBJECT:CREATE| NAME=|b| TYPE=|BOOLEAN|"));
  TzRequest& request = r.request();
  EXPECT_NE(LookupTyped(request, "B"), nullptr);
  EXPECT_NE(LookupTyped(request, "b", obj_type::kBoolean), nullptr);
  EXPECT_EQ(LookupTyped(request, "b", obj_type::kString), nullptr);
  EXPECT_EQ(request.error.code, 102);
  EXPECT_EQ(request.error.info, "b");
  EXPECT_EQ(LookupTyped(request, "c d"), nullptr);
  EXPECT_EQ(request.error.code, 110);
  EXPECT_EQ(request.error.info, "c d");
  EXPECT_EQ(request.error.description, "The object doesn't exist");
}

}  // namespace
