// Error records and the message table.
#include "core/error.h"

#include <array>

#include "base/text.h"

namespace {

// Indexed by code - 101; 115 has no message.
constexpr std::array<std::string_view, 16> kRequestMessages = {
    "The command has been sent to the server but not executed",                               // 101
    "Bad function parameter",                                                                 // 102
    "Cannot get connection",                                                                  // 103
    "Network error",                                                                          // 104
    "The server is not a Tamzo server",                                                       // 105
    "Synchronisation error between command and return queues",                                // 106
    "Error in one of the commands sent to the server (more info in error for each command)",  // 107
    "This command has not been sent to the server",                                           // 108
    "The command buffer contains some un-sent commands",                                      // 109
    "Unknown command",                                                                        // 110
    "Unknown class",                                                                          // 111
    "Invalid command index",                                                                  // 112
    "Proxy http authentication error",                                                        // 113
    "Host http authentication error",                                                         // 114
    "",                                                                                       // 115
    "The command has been stopped by the caller",                                             // 116
};

// Indexed by code - 101; 129 has no message.
constexpr std::array<std::string_view, 43> kObjectMessages = {
    "No object type",                                // 101
    "Unknown type in the GetObject system command",  // 102
    "Cannot create local object",                    // 103
    "No file name defined for a local file object",  // 104
    "Cannot populate the local object",              // 105
    "Cannot get the local object",                   // 106
    "Cannot get the local object data",              // 107
    "The local object ever exist",                   // 108
    "Invalid object index",                          // 109
    "The object doesn't exist",                      // 110
    "The objects are the same",                      // 111
    "The objects are not compatible",                // 112
    "Cannot copy objects",                           // 113
    "Invalid string list index",                     // 114
    "Invalid indexed string list key",               // 115
    "Error in search table",                         // 116
    "Error in save table",                           // 117
    "Error in load table",                           // 118
    "Error in import table",                         // 119
    "Error in export table",                         // 120
    "Invalid cell",                                  // 121
    "Error in set cell line",                        // 122
    "Error in insert cell line",                     // 123
    "Error in remove rows",                          // 124
    "Error in clear rows",                           // 125
    "Bad column name",                               // 126
    "Error in modify columns",                       // 127
    "Cannot get file size",                          // 128
    "",                                              // 129
    "Cannot clear file for file object",             // 130
    "Cannot append file to file object",             // 131
    "No file name in file object",                   // 132
    "Cannot append binary data",                     // 133
    "Cannot save binary data to file",               // 134
    "Cannot load binary data from file",             // 135
    "Error in table select from",                    // 136
    "Cannot set the primary key",                    // 137
    "Cannot set row data",                           // 138
    "Bad object type",                               // 139
    "Cannot join tables",                            // 140
    "Cannot add tables",                             // 141
    "Cannot get row index from primary value",       // 142
    "Cannot add records to the table",               // 143
};

// Both tables start at code 101, so a table of N entries covers codes 101 to 100 + N; anything
// outside gives an empty description.
template <size_t N>
std::string_view Lookup(const std::array<std::string_view, N>& table, int code) {
  if (code < 101 || code >= 101 + static_cast<int>(N)) return {};
  // The code is turned into a zero-based index, for example REQUEST code 110 to index 9, "Unknown
  // command". The entries for 115 and 129 are empty strings, so they read like codes the table
  // lacks. The view points into static storage and stays valid after the call.
  return table[static_cast<size_t>(code - 101)];
}

}  // namespace

// Restores the same values the field initializers give, so a reset record matches a newly built
// one.
void TzError::Reset() {
  code = 0;
  service = "LOCAL";
  className.clear();
  info.clear();
  description.clear();
  detail.clear();
}

// The detail is cleared so that a detail from an earlier error cannot remain attached to the new
// code.
void TzError::Set(std::string_view service_name, std::string_view class_name, int error_code,
                  std::string_view info_text, std::string_view description_text) {
  service.assign(service_name);
  className.assign(class_name);
  code = error_code;
  info.assign(info_text);
  description.assign(description_text);
  detail.clear();
}

// The description comes from the message table of the given class, so callers pass only the class,
// the code and their own info text.
void TzError::SetLocal(std::string_view class_name, int error_code, std::string_view info_text) {
  Set("LOCAL", class_name, error_code, info_text, LocalDescription(class_name, error_code));
}

// The class name goes through NormalizedUpper before it is compared with REQUEST and OBJECT. Any
// other class has no table and gets an empty description.
std::string_view TzError::LocalDescription(std::string_view class_name, int code) {
  const std::string key = NormalizedUpper(class_name);
  if (key == "REQUEST") return Lookup(kRequestMessages, code);
  if (key == "OBJECT") return Lookup(kObjectMessages, code);
  return {};
}
