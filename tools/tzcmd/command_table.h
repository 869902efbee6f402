// What tzcmd knows of the library without its internal headers: the local commands with their
// summaries and parameters, and the connect-string keys. The tables are generated at build time
// (list_commands.cc) from the library's own tables and its command reference, doc/commands.md.
#ifndef TZCMD_COMMAND_TABLE_H_
#define TZCMD_COMMAND_TABLE_H_

#include <span>
#include <string>
#include <string_view>
#include <vector>

struct TzCommandHelp {
  const char* name;     // LOCAL:CLASS:COMMAND
  const char* summary;  // the reference's first paragraph
};

struct TzParameterHelp {
  const char* command;  // LOCAL:CLASS:COMMAND
  const char* name;     // upper case
  const char* text;     // the reference's line on it
};

// The help of one local command, named "LOCAL:CLASS:COMMAND" or "CLASS:COMMAND" in any letter
// case and with any blanks; nullptr when there is no such command.
const TzCommandHelp* FindCommandHelp(std::string_view name);

// The parameters of the command `help` describes, in the reference's order.
std::vector<const TzParameterHelp*> CommandParameters(const TzCommandHelp& help);

// True when the library reads the connect-string key `key` (letter case and blanks ignored).
bool IsKnownConnectKey(std::string_view key);

// The known key closest to `key` in spelling (at most two letters apart), or "" when none is.
std::string ClosestConnectKey(std::string_view key);

// Every key the library reads, spelt as its reference spells it.
std::span<const char* const> KnownConnectKeys();

#endif  // TZCMD_COMMAND_TABLE_H_
