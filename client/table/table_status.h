// Status codes of the table engine. Operations that can fail for more than one reason return
// one of these (0 = success); the table command handlers turn them into request errors.
#ifndef TZC_TABLE_TABLE_STATUS_H_
#define TZC_TABLE_TABLE_STATUS_H_

inline constexpr int kTableOk = 0;
inline constexpr int kTableNoFileName = 15001;           // a file name is missing or empty
inline constexpr int kTableCannotOpenFile = 15002;       // the file cannot be opened
inline constexpr int kTableWriteFailed = 15004;          // a write did not write all its bytes
inline constexpr int kTableBadQuery = 15009;             // empty or malformed query, unknown column
inline constexpr int kTableBadColumnIndex = 15015;       // target column index out of range
inline constexpr int kTableEmptySeparator = 15017;       // a separator is empty
inline constexpr int kTablePrimaryColumnTarget = 15019;  // target column is the primary column

#endif  // TZC_TABLE_TABLE_STATUS_H_
