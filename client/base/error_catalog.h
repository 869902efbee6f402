// The one catalogue of the codes the library reports, with their names and messages: the
// REQUEST and OBJECT codes of the request error (the message is the error's description), and
// the status codes of the table engine. The constants below are made from the lists, the error
// record reads its descriptions from them (core/error.cc), and so do ERROR_INFO and the command
// reference test. A code without a message has an empty description.
#ifndef TZC_BASE_ERROR_CATALOG_H_
#define TZC_BASE_ERROR_CATALOG_H_

#include <cstdint>
#include <span>
#include <string_view>

// REQUEST codes: X(name, number, message).
#define TZ_REQUEST_CODES(X)                                                                    \
  X(kNotExecuted, 101, "The command has been sent to the server but not executed")             \
  X(kBadParameter, 102, "Bad function parameter")                                              \
  X(kNoConnection, 103, "Cannot get connection")                                               \
  X(kNetwork, 104, "Network error")                                                            \
  X(kNotServer, 105, "The server is not a Tamzo server")                                       \
  X(kQueueSync, 106, "Synchronisation error between command and return queues")                \
  X(kCommandFailed, 107,                                                                       \
    "Error in one of the commands sent to the server (more info in error for each command)")   \
  X(kNotSent, 108, "This command has not been sent to the server")                             \
  X(kUnsentCommands, 109, "The command buffer contains some un-sent commands")                 \
  X(kUnknownCommand, 110, "Unknown command")                                                   \
  X(kUnknownClass, 111, "Unknown class")                                                       \
  X(kBadCommandIndex, 112, "Invalid command index")                                            \
  X(kProxyAuth, 113, "Proxy http authentication error")                                        \
  X(kHostAuth, 114, "Host http authentication error")                                          \
  /* The caller stopped the command's exchange with the server: TzCancel, or a progress     */ \
  /* function that returned non-zero (the detail says which). 115 stays without a message. */  \
  X(kInterrupted, 116, "The command has been stopped by the caller")

// OBJECT codes raised by the object commands and the server exchange.
#define TZ_OBJECT_CODES(X)                                                   \
  X(kNoType, 101, "No object type")                                          \
  X(kBadType, 102, "Unknown type in the GetObject system command")           \
  X(kCannotCreate, 103, "Cannot create local object")                        \
  X(kNoFileNameDefined, 104, "No file name defined for a local file object") \
  X(kCannotPopulate, 105, "Cannot populate the local object")                \
  X(kCannotGet, 106, "Cannot get the local object")                          \
  X(kCannotGetData, 107, "Cannot get the local object data")                 \
  X(kExists, 108, "The local object ever exist")                             \
  X(kBadIndex, 109, "Invalid object index")                                  \
  X(kNoObject, 110, "The object doesn't exist")                              \
  X(kSameObject, 111, "The objects are the same")                            \
  X(kIncompatible, 112, "The objects are not compatible")                    \
  X(kCannotCopy, 113, "Cannot copy objects")                                 \
  X(kBadListIndex, 114, "Invalid string list index")                         \
  X(kBadKey, 115, "Invalid indexed string list key")                         \
  X(kFileName, 128, "Cannot get file size")                                  \
  X(kFileSize, 129, "")                                                      \
  X(kFileClear, 130, "Cannot clear file for file object")                    \
  X(kFileAppend, 131, "Cannot append file to file object")                   \
  X(kNoFileName, 132, "No file name in file object")                         \
  X(kBinaryAppend, 133, "Cannot append binary data")                         \
  X(kBinarySave, 134, "Cannot save binary data to file")                     \
  X(kBinaryLoad, 135, "Cannot load binary data from file")                   \
  X(kBadFileType, 139, "Bad object type")                                    \
  X(kTableRows, 143, "Cannot add records to the table")                      \
  X(kCompress, 144, "")                                                      \
  X(kDecompress, 145, "")

// OBJECT codes raised only by the table commands.
#define TZ_TABLE_OBJECT_CODES(X)                       \
  X(kSearch, 116, "Error in search table")             \
  X(kSave, 117, "Error in save table")                 \
  X(kLoad, 118, "Error in load table")                 \
  X(kImport, 119, "Error in import table")             \
  X(kExport, 120, "Error in export table")             \
  X(kBadCell, 121, "Invalid cell")                     \
  X(kSetCellLine, 122, "Error in set cell line")       \
  X(kInsertCellLine, 123, "Error in insert cell line") \
  X(kRemoveRows, 124, "Error in remove rows")          \
  X(kClearRows, 125, "Error in clear rows")            \
  X(kBadColumnName, 126, "Bad column name")            \
  X(kModifyColumn, 127, "Error in modify columns")     \
  X(kSelectFrom, 136, "Error in table select from")    \
  X(kPrimaryKey, 137, "Cannot set the primary key")    \
  X(kSetRow, 138, "Cannot set row data")               \
  X(kJoin, 140, "Cannot join tables")                  \
  X(kAddTable, 141, "Cannot add tables")               \
  X(kPrimaryRow, 142, "Cannot get row index from primary value")

// Status codes of the table engine (0 = success). Operations that can fail for more than one
// reason return one of these; the table command handlers turn them into request errors. The
// messages are for the library's own texts: the request error never shows them.
#define TZ_TABLE_STATUS_CODES(X)                                       \
  X(kTableNoFileName, 15001, "a file name is missing or empty")        \
  X(kTableCannotOpenFile, 15002, "the file cannot be opened")          \
  X(kTableWriteFailed, 15004, "a write did not write all its bytes")   \
  X(kTableBadQuery, 15009, "empty or malformed query, unknown column") \
  X(kTableBadColumnIndex, 15015, "target column index out of range")   \
  X(kTableEmptySeparator, 15017, "a separator is empty")               \
  X(kTablePrimaryColumnTarget, 15019, "target column is the primary column")

#define TZ_ERROR_CODE_CONSTANT(name, number, message) inline constexpr int name = number;

namespace request_error {
TZ_REQUEST_CODES(TZ_ERROR_CODE_CONSTANT)
}  // namespace request_error

namespace object_error {
TZ_OBJECT_CODES(TZ_ERROR_CODE_CONSTANT)
}  // namespace object_error

namespace table_error {
TZ_TABLE_OBJECT_CODES(TZ_ERROR_CODE_CONSTANT)
}  // namespace table_error

inline constexpr int kTableOk = 0;
TZ_TABLE_STATUS_CODES(TZ_ERROR_CODE_CONSTANT)

#undef TZ_ERROR_CODE_CONSTANT

// Which list a code belongs to: the error classes REQUEST and OBJECT, and the table engine.
enum class TzErrorClass : uint8_t { kRequest, kObject, kTable };

struct TzErrorEntry {
  TzErrorClass errorClass;
  int code;
  std::string_view name;     // the constant's name ("kNetwork")
  std::string_view message;  // the description; empty when the code has none
};

// Every entry, REQUEST codes first, then OBJECT codes by number, then the table engine's.
std::span<const TzErrorEntry> ErrorCatalog();

// The entry of a class and code; null when the catalogue has none.
const TzErrorEntry* FindErrorEntry(TzErrorClass errorClass, int code);

// The message of a class and code; empty when there is none.
std::string_view ErrorMessage(TzErrorClass errorClass, int code);

#endif  // TZC_BASE_ERROR_CATALOG_H_
