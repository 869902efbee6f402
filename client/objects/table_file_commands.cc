// TABLE_ commands between a table and a file: the table file (TABLE_SAVE, TABLE_LOAD) and
// separated text files (TABLE_IMPORT, TABLE_EXPORT). The file names come as given.
#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "base/text.h"
#include "objects/object_command_util.h"
#include "objects/table_command_util.h"
#include "table/intdb_table.h"
#include "table/table_status.h"

using objcmd::Fail;
using objcmd::Param;
using tablecmd::OnTable;
using tablecmd::RawOr;
using tablecmd::TzTableTarget;
using tablecmd::Yes;

namespace {

// FILENAME as given; false with REQUEST 102 when it is empty.
bool FileName(TzRequest& request, const TzServerCommand& command, std::string* fileName) {
  *fileName = command.Get("FILENAME");
  if (fileName->empty()) return tablecmd::BadParameter(request, command, "FILENAME");
  return true;
}

// LINE_LENGTH as a number: 1024 when missing, and never less.
int LineLength(const TzServerCommand& command) {
  const std::string text = Param(command, "LINE_LENGTH");
  return text.empty() ? 1024 : std::max(1024, ParseDecimal(text));
}

bool Save(TzRequest& request, TzServerCommand& command, const TzOutput&,
          const TzTableTarget& target) {
  std::string file_name;
  if (!FileName(request, command, &file_name)) return false;
  if (target.table().SaveFile(file_name) != kTableOk) {
    return Fail(request, table_error::kSave, target.name + " - " + file_name);
  }
  return true;
}

// The file is read into a table of its own, which replaces the object's table only when the
// whole file loaded: a missing or damaged file leaves the table as it was.
bool Load(TzRequest& request, TzServerCommand& command, const TzOutput&,
          const TzTableTarget& target) {
  std::string file_name;
  if (!FileName(request, command, &file_name)) return false;
  auto loaded = std::make_unique<Intdbtable>();
  if (!loaded->LoadFile(file_name)) {
    return Fail(request, table_error::kLoad, target.name + " - " + file_name);
  }
  target.object->Adopt(std::move(loaded));
  return true;
}

bool Import(TzRequest& request, TzServerCommand& command, const TzOutput&,
            const TzTableTarget& target) {
  std::string file_name;
  if (!FileName(request, command, &file_name)) return false;
  const std::string offset = Param(command, "OFFSET");
  const int status =
      target.table().ImportText(file_name, Yes(command, "APPEND"), RawOr(command, "COLSEP", ";"),
                                RawOr(command, "LINESEP", "|"), LineLength(command),
                                offset.empty() ? 0 : objcmd::ParseDecimal64(offset),
                                ParseDecimal(Param(command, "SKIPLINES")), Yes(command, "WITH_LF"));
  target.object->Resync();
  if (status != kTableOk) {
    return Fail(request, table_error::kImport, target.name + " - " + file_name);
  }
  return true;
}

bool Export(TzRequest& request, TzServerCommand& command, const TzOutput&,
            const TzTableTarget& target) {
  std::string file_name;
  if (!FileName(request, command, &file_name)) return false;
  const int status = target.table().ExportText(file_name, RawOr(command, "COLSEP", ";"),
                                               RawOr(command, "LINESEP", "|"), LineLength(command),
                                               Yes(command, "WITH_LF"));
  target.object->Resync();
  if (status != kTableOk) {
    return Fail(request, table_error::kExport, target.name + " - " + file_name);
  }
  return true;
}

constexpr TzLocalCommand kCommands[] = {
    {"OBJECT", "TABLE_SAVE", OnTable<Save>, false},
    {"OBJECT", "TABLE_LOAD", OnTable<Load>, false},
    {"OBJECT", "TABLE_IMPORT", OnTable<Import>, false},
    {"OBJECT", "TABLE_EXPORT", OnTable<Export>, false},
};

}  // namespace

std::span<const TzLocalCommand> tablecmd::TableFileCommands() { return kCommands; }
