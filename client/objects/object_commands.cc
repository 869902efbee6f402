// OBJECT commands on the container (CREATE, GET_NUM, GET_NAME, GET_TYPE, CLEAR_ALL, COPY,
// SET_NAME, REMOVE, EXIST) and on boolean, integer, string, string list and indexed string list
// objects. Positions in commands count from 1.
#include "objects/object_commands.h"

#include <climits>
#include <string>
#include <vector>

#include "base/text.h"
#include "objects/object_command_util.h"

using objcmd::Fail;
using objcmd::Param;
using objcmd::ParamUpper;

namespace {

// Create falls back to this name when NAME is empty or blank, so two unnamed CREATE calls meet the
// existing-object check on the same name.
constexpr std::string_view kDefaultName = "TZ_OBJ_DEFAULT_NAME";

// ---------------------------------------------------------------- container commands

// The columns of a new table from "name[:description[:flag]];...": the name loses every blank,
// the description is blank-normalised, the flag "Y" (any case) makes the column numeric.
// Entries without a name are skipped.
void AddTableColumns(Intdbtable& table, std::string_view list) {
  // Splitting on ';' with the loop running while start <= size means an empty list still yields
  // one empty item, and a trailing ';' yields a final empty item; both are dropped by the
  // empty-name check. Example: "ID:Key id:y;Name" gives column ID, described "Key id", numeric;
  // then column Name with no description, not numeric.
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(';', start);
    if (end == std::string_view::npos) end = list.size();
    const std::string_view item = list.substr(start, end - start);
    const size_t colon = item.find(':');
    const std::string name = Normalized(item.substr(0, colon), true);
    std::string description;
    bool numeric = false;
    // With no colon the item is all name, so the description stays empty and the column is not
    // numeric.
    if (colon != std::string_view::npos) {
      const std::string_view rest = item.substr(colon + 1);
      const size_t flag = rest.find(':');
      description = Normalized(rest.substr(0, flag));
      // The flag is everything after the second colon; anything but a blank-normalised,
      // upper-cased "Y" leaves the column non-numeric.
      if (flag != std::string_view::npos) numeric = NormalizedUpper(rest.substr(flag + 1)) == "Y";
    }
    // The -1 is passed through unchanged to InsertColumn for every column.
    if (!name.empty()) table.InsertColumn(name, description, numeric, -1);
    start = end + 1;
  }
}

// Applies CREATE's optional initial content to a freshly created object of each type. It returns
// false only when the table rows or the file setup fail, and in both cases the request error is
// already set. Types without a case, such as binary, are created empty.
bool InitValue(TzRequest& request, const TzServerCommand& command, TzObj& object,
               std::string_view name) {
  switch (object.type()) {
    case obj_type::kBoolean:
      if (command.Exists("VALUE")) {
        // Only a case-insensitive TRUE gives true; any other value, including an empty one, stores
        // false.
        static_cast<TzObjBoolean&>(object).value = ParamUpper(command, "VALUE") == "TRUE";
      }
      return true;
    case obj_type::kInteger:
      if (command.Exists("VALUE")) {
        static_cast<TzObjInteger&>(object).value = ParseDecimal(Param(command, "VALUE"));
      }
      return true;
    case obj_type::kString:
      // The raw parameter is stored, so leading, trailing and repeated blanks are kept, unlike the
      // normalised values used for the other scalars.
      if (command.Exists("VALUE")) static_cast<TzObjString&>(object).value = command.Get("VALUE");
      return true;
    case obj_type::kStringList:
      if (command.Exists("VALUE")) {
        static_cast<TzObjStringList&>(object).AppendSplit(command.Get("VALUE"),
                                                          command.Get("SEPARATOR"));
      }
      return true;
    case obj_type::kIndStringList: {
      auto& list = static_cast<TzObjIndStringList&>(object).value;
      // Only YES switches case sensitivity on, and it is set before VALUE is loaded so the new
      // keys follow it; otherwise the list keeps its default.
      if (ParamUpper(command, "CASE_SENSITIVE") == "YES") list.setCaseSensitive(true);
      if (command.Exists("VALUE")) {
        // KEYSEP and VALSEP default to ";" and "=" when blank, the same defaults
        // IndStringListSetValue uses.
        std::string pair_sep = Param(command, "KEYSEP");
        std::string key_sep = Param(command, "VALSEP");
        list.Set("", command.Get("VALUE"), pair_sep.empty() ? ";" : pair_sep,
                 key_sep.empty() ? "=" : key_sep);
      }
      return true;
    }
    case obj_type::kTable: {
      Intdbtable& table = static_cast<TzObjTable&>(object).table();
      // Columns are added before VALUE so the rows go into a table that already has its columns.
      if (command.Exists("COLUMNS")) AddTableColumns(table, Param(command, "COLUMNS"));
      if (command.Exists("VALUE")) {
        const std::string& rows = command.Get("ROWSEP");
        const std::string& columns = command.Get("COLSEP");
        const std::string& lines = command.Get("LINESEP");
        // Rows default to newline-separated, columns to ';' and lines to '|' when the separator
        // parameters are empty.
        if (!table.AddRowsFromText(command.Get("VALUE"), rows.empty() ? "\n" : rows,
                                   columns.empty() ? ";" : columns, lines.empty() ? "|" : lines)) {
          return Fail(request, object_error::kTableRows, name);
        }
      }
      return true;
    }
    case obj_type::kFile:
      return InitFileObject(request, command, static_cast<TzObjFile&>(object), name);
    default:
      return true;
  }
}

// Order matters here: type checks come first so a bad TYPE never removes an existing object, and
// the object is removed on REPLACE=YES only just before the new one is created.
bool Create(TzRequest& request, TzServerCommand& command, const TzOutput&) {
  std::string name = Param(command, "NAME");
  if (name.empty()) name = kDefaultName;
  const std::string type_name = ParamUpper(command, "TYPE");
  if (type_name.empty()) return Fail(request, object_error::kNoType, name);
  const int type = ObjectTypeCode(type_name);
  if (type == obj_type::kNone) return Fail(request, object_error::kBadType, name);

  TzLocalContainer& container = request.container;
  if (container.FindObject(name) != nullptr) {
    // Without REPLACE=YES an existing name is an error and the old object is left untouched.
    if (ParamUpper(command, "REPLACE") != "YES") return Fail(request, object_error::kExists, name);
    container.RemoveObject(name);
  }
  if (!container.CreateObject(name, type)) return Fail(request, object_error::kCannotCreate, name);
  // CreateObject reports only success, so the object is looked up again to reach it for
  // initialisation.
  TzObj* object = container.FindObject(name);
  if (object == nullptr) return Fail(request, object_error::kCannotCreate, name);
  // If initialisation fails the half-built object is removed; InitValue has already set the error,
  // so no new one is set here.
  if (!InitValue(request, command, *object, name)) {
    container.RemoveObject(name);
    return false;
  }
  return true;
}

bool GetNum(TzRequest& request, TzServerCommand& command, const TzOutput& output) {
  request.WriteResult(command, std::to_string(request.container.Count()), output);
  return true;
}

bool GetName(TzRequest& request, TzServerCommand& command, const TzOutput& output) {
  const std::string index = Param(command, "INDEX");
  // The error carries the INDEX text as given, not the parsed number.
  TzObj* object = request.container.ObjectAt(ParseDecimal(index));
  if (object == nullptr) return Fail(request, object_error::kBadIndex, index);
  request.WriteResult(command, object->name(), output);
  return true;
}

bool GetType(TzRequest& request, TzServerCommand& command, const TzOutput& output) {
  // The lookup itself sets the request error when the name is unknown, so this handler only
  // returns false.
  TzObj* object = LookupTyped(request, Param(command, "NAME"));
  if (object == nullptr) return false;
  request.WriteResult(command, ObjectTypeName(object->type()), output);
  return true;
}

bool ClearAll(TzRequest& request, TzServerCommand&, const TzOutput&) {
  request.container.ClearAll();
  return true;
}

// Both objects must already exist, be distinct and share a type; COPY never creates the
// destination.
bool Copy(TzRequest& request, TzServerCommand& command, const TzOutput&) {
  const std::string source_name = Param(command, "SNAME");
  const std::string name = Param(command, "NAME");
  TzObj* source = LookupTyped(request, source_name);
  if (source == nullptr) return false;
  TzObj* destination = LookupTyped(request, name);
  if (destination == nullptr) return false;
  // Comparing pointers catches the same object named twice; the error names the source.
  if (source == destination) return Fail(request, object_error::kSameObject, source_name);
  if (source->type() != destination->type()) {
    // The error text joins both names, e.g. "A - B" for SNAME A and NAME B.
    return Fail(request, object_error::kIncompatible, source_name + " - " + name);
  }
  // OFFSET and NUM_BYTES are parsed for every type but only the file and binary cases use them; an
  // absent NUM_BYTES is passed as -1.
  const int64_t offset =
      command.Exists("OFFSET") ? objcmd::ParseDecimal64(Param(command, "OFFSET")) : 0;
  const int64_t count =
      command.Exists("NUM_BYTES") ? objcmd::ParseDecimal64(Param(command, "NUM_BYTES")) : -1;
  switch (source->type()) {
    case obj_type::kBoolean:
      static_cast<TzObjBoolean*>(destination)->value = static_cast<TzObjBoolean*>(source)->value;
      return true;
    case obj_type::kInteger:
      static_cast<TzObjInteger*>(destination)->value = static_cast<TzObjInteger*>(source)->value;
      return true;
    case obj_type::kString:
      static_cast<TzObjString*>(destination)->value = static_cast<TzObjString*>(source)->value;
      return true;
    case obj_type::kStringList:
      static_cast<TzObjStringList*>(destination)->CopyFrom(*static_cast<TzObjStringList*>(source));
      return true;
    case obj_type::kIndStringList:
      static_cast<TzObjIndStringList*>(destination)
          ->value.CopyFrom(static_cast<TzObjIndStringList*>(source)->value);
      return true;
    case obj_type::kTable:
      static_cast<TzObjTable*>(destination)->CopyFrom(*static_cast<TzObjTable*>(source));
      return true;
    case obj_type::kFile:
      return CopyFileObject(request, *static_cast<TzObjFile*>(source),
                            *static_cast<TzObjFile*>(destination), source_name, name, offset,
                            count);
    case obj_type::kBinary:
      return CopyBinaryObject(request, *static_cast<TzObjBinary*>(source),
                              *static_cast<TzObjBinary*>(destination), source_name, name, offset,
                              count);
    default:
      return Fail(request, object_error::kBadType, source_name);
  }
}

// Blank NAME or NEW_NAME are reported as REQUEST parameter errors, not OBJECT errors.
bool SetName(TzRequest& request, TzServerCommand& command, const TzOutput&) {
  const std::string name = Param(command, "NAME");
  if (name.empty())
    return Fail(request, request_error::kBadParameter, "OBJECT:SET_NAME:NAME", "REQUEST");
  const std::string new_name = Param(command, "NEW_NAME");
  if (new_name.empty()) {
    return Fail(request, request_error::kBadParameter, "OBJECT:SET_NAME:NEW_NAME", "REQUEST");
  }
  TzLocalContainer& container = request.container;
  // This check runs before the source lookup, so renaming an object to its own name fails with
  // kExists.
  if (container.FindObject(new_name) != nullptr) {
    return Fail(request, object_error::kExists, new_name);
  }
  TzObj* object = container.FindObject(name);
  if (object == nullptr) return Fail(request, object_error::kCannotGet, name);
  // A new name of only blanks, dots and slashes names nothing: the object keeps its name.
  if (!container.Rename(*object, new_name)) {
    return Fail(request, request_error::kBadParameter, "OBJECT:SET_NAME:NEW_NAME", "REQUEST");
  }
  return true;
}

bool Remove(TzRequest& request, TzServerCommand& command, const TzOutput&) {
  // Success is reported whether or not an object with that name existed.
  request.container.RemoveObject(Param(command, "NAME"));
  return true;
}

bool Exist(TzRequest& request, TzServerCommand& command, const TzOutput& output) {
  // Only presence is tested; no error is set when the object is missing.
  const bool found = request.container.FindObject(Param(command, "NAME")) != nullptr;
  request.WriteResult(command, found ? "YES" : "NO", output);
  return true;
}

// ---------------------------------------------------------------- scalars

bool BooleanSetValue(TzRequest& request, TzServerCommand& command, const TzOutput&) {
  // LookupAs fails both for a missing name and for an object of another type, so a set never
  // changes an object of the wrong type.
  auto* object = LookupAs<TzObjBoolean>(request, Param(command, "NAME"), obj_type::kBoolean);
  if (object == nullptr) return false;
  object->value = ParamUpper(command, "VALUE") == "TRUE";
  return true;
}

bool BooleanGetValue(TzRequest& request, TzServerCommand& command, const TzOutput& output) {
  auto* object = LookupAs<TzObjBoolean>(request, Param(command, "NAME"), obj_type::kBoolean);
  if (object == nullptr) return false;
  request.WriteResult(command, object->value ? "TRUE" : "FALSE", output);
  return true;
}

bool IntegerSetValue(TzRequest& request, TzServerCommand& command, const TzOutput&) {
  auto* object = LookupAs<TzObjInteger>(request, Param(command, "NAME"), obj_type::kInteger);
  if (object == nullptr) return false;
  // The value is read with ParseDecimal, not the saturating 64-bit ParseDecimal64 used by COPY.
  object->value = ParseDecimal(Param(command, "VALUE"));
  return true;
}

bool IntegerGetValue(TzRequest& request, TzServerCommand& command, const TzOutput& output) {
  auto* object = LookupAs<TzObjInteger>(request, Param(command, "NAME"), obj_type::kInteger);
  if (object == nullptr) return false;
  request.WriteResult(command, std::to_string(object->value), output);
  return true;
}

bool StringSetValue(TzRequest& request, TzServerCommand& command, const TzOutput&) {
  auto* object = LookupAs<TzObjString>(request, Param(command, "NAME"), obj_type::kString);
  if (object == nullptr) return false;
  // Like CREATE, the raw parameter is stored without normalisation.
  object->value = command.Get("VALUE");
  return true;
}

bool StringGetValue(TzRequest& request, TzServerCommand& command, const TzOutput& output) {
  auto* object = LookupAs<TzObjString>(request, Param(command, "NAME"), obj_type::kString);
  if (object == nullptr) return false;
  // Copied first: the result variable may be what the value was set from, never the value.
  request.WriteResult(command, object->value, output);
  return true;
}

// ---------------------------------------------------------------- string lists

TzObjStringList* LookupList(TzRequest& request, const std::string& name) {
  // Every string-list handler goes through this, so each one rejects objects of any other type.
  return LookupAs<TzObjStringList>(request, name, obj_type::kStringList);
}

bool StringListSetValue(TzRequest& request, TzServerCommand& command, const TzOutput&) {
  const std::string name = Param(command, "NAME");
  TzObjStringList* list = LookupList(request, name);
  if (list == nullptr) return false;
  // With INDEX the item at that 1-based position is replaced; without it VALUE is split and
  // appended, as in CREATE.
  if (command.Exists("INDEX")) {
    const long long position = ParseDecimal(Param(command, "INDEX"));
    if (!list->Valid(position - 1)) return Fail(request, object_error::kBadListIndex, name);
    list->Set(position - 1, command.Get("VALUE"));
    return true;
  }
  list->AppendSplit(command.Get("VALUE"), command.Get("SEPARATOR"));
  return true;
}

bool StringListGetValue(TzRequest& request, TzServerCommand& command, const TzOutput& output) {
  const std::string name = Param(command, "NAME");
  TzObjStringList* list = LookupList(request, name);
  if (list == nullptr) return false;
  // With no INDEX, or INDEX LAST, the position is the size, i.e. the last item; on an empty list
  // Valid is asked about position -1.
  long long position = list->Size();
  if (command.Exists("INDEX")) {
    const std::string index = ParamUpper(command, "INDEX");
    // FIRST and LAST are matched after upper-casing, so "first" works too; any other text is
    // parsed as a number.
    if (index == "FIRST")
      position = 1;
    else if (index != "LAST")
      position = ParseDecimal(index);
  }
  if (!list->Valid(position - 1)) return Fail(request, object_error::kBadListIndex, name);
  request.WriteResult(command, list->Get(position - 1), output);
  return true;
}

bool StringListGetSize(TzRequest& request, TzServerCommand& command, const TzOutput& output) {
  TzObjStringList* list = LookupList(request, Param(command, "NAME"));
  if (list == nullptr) return false;
  request.WriteResult(command, std::to_string(list->Size()), output);
  return true;
}

bool StringListRemove(TzRequest& request, TzServerCommand& command, const TzOutput&) {
  const std::string name = Param(command, "NAME");
  TzObjStringList* list = LookupList(request, name);
  if (list == nullptr) return false;
  const std::string index = ParamUpper(command, "INDEX");
  // A missing INDEX and INDEX ALL both empty the whole list.
  if (!command.Exists("INDEX") || index == "ALL") {
    list->Clear();
    return true;
  }
  if (index == "LAST") {
    // Removing the last item of an empty list leaves it empty.
    list->RemoveLast();
    return true;
  }
  // FIRST maps to position 1; everything else is parsed and then checked with Valid before
  // removal.
  const long long position = index == "FIRST" ? 1 : ParseDecimal(index);
  if (!list->Valid(position - 1)) return Fail(request, object_error::kBadListIndex, name);
  list->Remove(position - 1);
  return true;
}

bool StringListInsert(TzRequest& request, TzServerCommand& command, const TzOutput&) {
  const std::string name = Param(command, "NAME");
  TzObjStringList* list = LookupList(request, name);
  if (list == nullptr) return false;
  if (!command.Exists("INDEX")) {
    list->AppendSplit(command.Get("VALUE"), command.Get("SEPARATOR"));
    return true;
  }
  const long long position = ParseDecimal(Param(command, "INDEX"));
  // Only the lower bound is checked here; positions past the end are left to Insert.
  if (position < 1) return Fail(request, object_error::kBadListIndex, name);
  list->Insert(position - 1, command.Get("VALUE"));
  return true;
}

bool StringListAddStringList(TzRequest& request, TzServerCommand& command, const TzOutput&) {
  TzObjStringList* source = LookupList(request, Param(command, "SNAME"));
  if (source == nullptr) return false;
  TzObjStringList* list = LookupList(request, Param(command, "NAME"));
  if (list == nullptr) return false;
  // The source is looked up before the destination, so when both are missing the error names
  // SNAME.
  list->AppendList(*source);
  return true;
}

bool StringListSwap(TzRequest& request, TzServerCommand& command, const TzOutput&) {
  const std::string name = Param(command, "NAME");
  TzObjStringList* list = LookupList(request, name);
  if (list == nullptr) return false;
  // Both positions are required; a missing one is reported as a bad list index rather than
  // defaulting.
  if (!command.Exists("INDEX1") || !command.Exists("INDEX2")) {
    return Fail(request, object_error::kBadListIndex, name);
  }
  // Both positions are converted from 1-based to 0-based before validation, e.g. INDEX1=1,
  // INDEX2=3 swaps items 0 and 2.
  const long long first = ParseDecimal(Param(command, "INDEX1")) - 1LL;
  const long long second = ParseDecimal(Param(command, "INDEX2")) - 1LL;
  if (!list->Valid(first) || !list->Valid(second)) {
    return Fail(request, object_error::kBadListIndex, name);
  }
  list->Swap(first, second);
  return true;
}

bool StringListSort(TzRequest& request, TzServerCommand& command, const TzOutput&) {
  TzObjStringList* list = LookupList(request, Param(command, "NAME"));
  if (list == nullptr) return false;
  // Any NUMERIC value other than a case-insensitive YES sorts without the numeric flag.
  list->Sort(ParamUpper(command, "NUMERIC") == "YES");
  return true;
}

// ---------------------------------------------------------------- indexed string lists

TzKeyedStringList* LookupKeyed(TzRequest& request, const std::string& name) {
  // Returns the inner keyed list, so the handlers below work on it directly, and a missing or
  // mistyped object yields null with the error already set.
  auto* object = LookupAs<TzObjIndStringList>(request, name, obj_type::kIndStringList);
  return object == nullptr ? nullptr : &object->value;
}

// The position of INDEX (1 when empty or below 1) for the commands that pick a key by position.
long long KeyPosition(const TzServerCommand& command) {
  const std::string index = ParamUpper(command, "INDEX");
  // The result is held in an int before widening. Examples: "" gives 1, "0" or "-3" give 1, "4"
  // gives 4.
  const int position = ParseDecimal(index);
  return index.empty() || position < 1 ? 1 : position;
}

bool IndStringListSetValue(TzRequest& request, TzServerCommand& command, const TzOutput&) {
  const std::string key = Param(command, "KEY");
  const std::string& value = command.Get("VALUE");
  const std::string pair_sep = Param(command, "KEYSEP");
  const std::string key_sep = Param(command, "VALSEP");
  TzKeyedStringList* list = LookupKeyed(request, Param(command, "NAME"));
  if (list == nullptr) return false;
  // A non-empty KEY sets one entry to VALUE as given; otherwise VALUE is handed to Set with an
  // empty key and the two separators, defaulting to ";" and "=".
  if (!key.empty()) {
    list->Set(key, value);
  } else {
    list->Set("", value, pair_sep.empty() ? ";" : pair_sep, key_sep.empty() ? "=" : key_sep);
  }
  return true;
}

bool IndStringListGetValue(TzRequest& request, TzServerCommand& command, const TzOutput& output) {
  const std::string name = Param(command, "NAME");
  TzKeyedStringList* list = LookupKeyed(request, name);
  if (list == nullptr) return false;
  std::string key = Param(command, "KEY");
  // INDEX is used only when KEY is blank, and then the key at that position is fetched; an empty
  // key from KeyAt falls into the bad-key error below.
  if (key.empty() && command.Exists("INDEX")) key = list->KeyAt(KeyPosition(command) - 1);
  if (key.empty() || !list->Exists(key)) return Fail(request, object_error::kBadKey, name);
  // Copied first: the result may go to a variable, never into this list, but stay safe.
  const std::string value = list->Get(key);
  request.WriteResult(command, value, output);
  return true;
}

bool IndStringListGetValues(TzRequest& request, TzServerCommand& command, const TzOutput& output) {
  TzKeyedStringList* list = LookupKeyed(request, Param(command, "NAME"));
  if (list == nullptr) return false;
  std::string pair_sep = Param(command, "KEYSEP");
  if (pair_sep.empty()) pair_sep = ";";
  std::string key_sep = Param(command, "VALSEP");
  if (key_sep.empty()) key_sep = "=";
  // MODE is blank-normalised but not upper-cased, so only the exact text STRING selects the
  // joined-string output.
  const std::string mode = Normalized(command.Get("MODE"), true);
  const std::string prefix = Normalized(command.Get("PREFIX"), true);
  if (mode == "STRING") {
    std::string text;
    bool first = true;
    // Pairs are joined as key, VALSEP, value, separated by KEYSEP. Example: entries a→1 and b→2
    // with defaults give "a=1;b=2"; an empty list gives "".
    for (const auto& [key, value] : *list) {
      if (!first) text += pair_sep;
      first = false;
      text += key;
      text += key_sep;
      text += value;
    }
    request.WriteResult(command, text, output);
    return true;
  }
  // In any other mode, including no MODE, each entry is written to a request variable named PREFIX
  // plus its key, e.g. PREFIX "P_" and key "id" set P_id.
  for (const auto& [key, value] : *list) {
    const std::string variable = prefix + key;
    // The name can be empty only when both PREFIX and the key are empty; such entries are skipped.
    if (!variable.empty()) request.variables.Set(variable, value);
  }
  return true;
}

bool IndStringListGetSize(TzRequest& request, TzServerCommand& command, const TzOutput& output) {
  TzKeyedStringList* list = LookupKeyed(request, Param(command, "NAME"));
  if (list == nullptr) return false;
  request.WriteResult(command, std::to_string(list->size()), output);
  return true;
}

bool IndStringListRemove(TzRequest& request, TzServerCommand& command, const TzOutput&) {
  const std::string name = Param(command, "NAME");
  TzKeyedStringList* list = LookupKeyed(request, name);
  if (list == nullptr) return false;
  const std::string key = Param(command, "KEY");
  // A blank KEY empties the whole list instead of being an error.
  if (key.empty()) {
    list->Clear();
    return true;
  }
  // Removing an unknown key is an error, not a silent no-op as in OBJECT REMOVE.
  if (!list->Exists(key)) return Fail(request, object_error::kBadKey, name);
  list->Remove(key);
  return true;
}

bool IndStringListAddIndStringList(TzRequest& request, TzServerCommand& command, const TzOutput&) {
  TzKeyedStringList* source = LookupKeyed(request, Param(command, "SNAME"));
  if (source == nullptr) return false;
  TzKeyedStringList* list = LookupKeyed(request, Param(command, "NAME"));
  if (list == nullptr) return false;
  // Merging a list into itself changes nothing.
  if (source != list) list->Merge(*source);
  return true;
}

bool IndStringListKeyExist(TzRequest& request, TzServerCommand& command, const TzOutput& output) {
  const std::string name = Param(command, "NAME");
  const std::string key = Param(command, "KEY");
  // The key is checked before the lookup, so a blank KEY reports kBadKey naming the list even when
  // no such list exists.
  if (key.empty()) return Fail(request, object_error::kBadKey, name);
  TzKeyedStringList* list = LookupKeyed(request, name);
  if (list == nullptr) return false;
  request.WriteResult(command, list->Exists(key) ? "YES" : "NO", output);
  return true;
}

bool IndStringListGetKey(TzRequest& request, TzServerCommand& command, const TzOutput& output) {
  // The position comes from KeyPosition and is passed to KeyAt without a range check here.
  const long long position = KeyPosition(command);
  TzKeyedStringList* list = LookupKeyed(request, Param(command, "NAME"));
  if (list == nullptr) return false;
  request.WriteResult(command, list->KeyAt(position - 1), output);
  return true;
}

// Each entry pairs the OBJECT class and a command name with its handler; the fourth field is
// passed through as written.
constexpr TzLocalCommand kObjectCommands[] = {
    {"OBJECT", "CREATE", Create, false},
    {"OBJECT", "GET_NUM", GetNum, true},
    {"OBJECT", "GET_NAME", GetName, false},
    {"OBJECT", "GET_TYPE", GetType, false},
    {"OBJECT", "CLEAR_ALL", ClearAll, true},
    {"OBJECT", "COPY", Copy, false},
    {"OBJECT", "SET_NAME", SetName, false},
    {"OBJECT", "REMOVE", Remove, false},
    {"OBJECT", "EXIST", Exist, true},
    {"OBJECT", "BOOLEAN_SET_VALUE", BooleanSetValue, false},
    {"OBJECT", "BOOLEAN_GET_VALUE", BooleanGetValue, false},
    {"OBJECT", "INTEGER_SET_VALUE", IntegerSetValue, false},
    {"OBJECT", "INTEGER_GET_VALUE", IntegerGetValue, false},
    {"OBJECT", "STRING_SET_VALUE", StringSetValue, false},
    {"OBJECT", "STRING_GET_VALUE", StringGetValue, false},
    {"OBJECT", "STRINGLIST_SET_VALUE", StringListSetValue, false},
    {"OBJECT", "STRINGLIST_GET_VALUE", StringListGetValue, false},
    {"OBJECT", "STRINGLIST_GET_SIZE", StringListGetSize, false},
    {"OBJECT", "STRINGLIST_REMOVE", StringListRemove, false},
    {"OBJECT", "STRINGLIST_INSERT", StringListInsert, false},
    {"OBJECT", "STRINGLIST_ADD_STRINGLIST", StringListAddStringList, false},
    {"OBJECT", "STRINGLIST_SWAP", StringListSwap, false},
    {"OBJECT", "STRINGLIST_SORT", StringListSort, false},
    {"OBJECT", "INDSTRINGLIST_SET_VALUE", IndStringListSetValue, false},
    {"OBJECT", "INDSTRINGLIST_GET_VALUE", IndStringListGetValue, false},
    {"OBJECT", "INDSTRINGLIST_GET_VALUES", IndStringListGetValues, false},
    {"OBJECT", "INDSTRINGLIST_GET_SIZE", IndStringListGetSize, false},
    {"OBJECT", "INDSTRINGLIST_REMOVE", IndStringListRemove, false},
    {"OBJECT", "INDSTRINGLIST_ADD_INDSTRINGLIST", IndStringListAddIndStringList, false},
    {"OBJECT", "INDSTRINGLIST_KEY_EXIST", IndStringListKeyExist, false},
    {"OBJECT", "INDSTRINGLIST_GET_KEY", IndStringListGetKey, false},
};

// The file and binary commands from FileObjectCommands are appended after this file's table, so
// the combined list covers all OBJECT commands.
std::vector<TzLocalCommand> AllObjectCommands() {
  std::vector<TzLocalCommand> all(std::begin(kObjectCommands), std::end(kObjectCommands));
  for (const auto& entry : FileObjectCommands()) all.push_back(entry);
  return all;
}

}  // namespace

int64_t objcmd::ParseDecimal64(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  // A lone sign with no digits also gives 0, since negating 0 stays 0.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  uint64_t value = 0;
  // The limit is 2^63, the magnitude of INT64_MIN, so the most negative value can be represented
  // before the sign is applied.
  constexpr uint64_t kLimit = static_cast<uint64_t>(INT64_MAX) + 1;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const auto digit = static_cast<uint64_t>(text[i] - '0');
    // value*10+digit stays within kLimit exactly when value ≤ (kLimit−digit)/10, so otherwise the
    // value sticks at kLimit and later digits keep it there. Example: twenty 9s saturate to
    // kLimit.
    value = value > (kLimit - digit) / 10 ? kLimit : value * 10 + digit;
  }
  // "-9223372036854775808" reaches exactly kLimit and maps to INT64_MIN; the special case avoids
  // negating a value that does not fit in int64_t.
  if (negative) return value == kLimit ? INT64_MIN : -static_cast<int64_t>(value);
  // A positive value at the limit, such as "9223372036854775808", saturates to INT64_MAX.
  return value >= kLimit ? INT64_MAX : static_cast<int64_t>(value);
}

// Both failures set an OBJECT-class error naming the object and return null, so callers only
// propagate false.
TzObj* LookupTyped(TzRequest& request, std::string_view name, int expectedType) {
  TzObj* object = request.container.FindObject(name);
  if (object == nullptr) {
    request.error.SetLocal("OBJECT", object_error::kNoObject, name);
    return nullptr;
  }
  // A negative expectedType skips the type check and accepts any object.
  if (expectedType >= 0 && object->type() != expectedType) {
    request.error.SetLocal("OBJECT", object_error::kBadType, name);
    return nullptr;
  }
  return object;
}

std::span<const TzLocalCommand> ObjectCommands() {
  // The combined list is built once, on the first call, and kept in a function-local static, so
  // the returned span stays valid for the life of the program.
  static const std::vector<TzLocalCommand> all = AllObjectCommands();
  return all;
}
