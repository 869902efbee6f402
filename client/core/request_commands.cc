// REQUEST commands (errors, the command buffer, the session id) and VARIABLE commands.
#include "core/request_commands.h"

#include <string>

#include "base/text.h"
#include "core/services.h"

namespace {

// ERROR_STRING chooses which field of an error is written, and an empty value means CODE.
// TZ_COMMAND_INDEX counts from 1 into the command buffer, and any index outside 1..size reads the
// request's own error instead. For example, index 2 with three buffered commands reads buffer[1].
bool ErrorInfo(TzRequest& request, TzServerCommand& command, const TzOutput& output) {
  std::string which = NormalizedUpper(command.Get("ERROR_STRING"));
  if (which.empty()) which = "CODE";
  const int index = ParseDecimal(Normalized(command.Get("TZ_COMMAND_INDEX")));
  const auto& buffer = request.commandBuffer();
  const TzError& error = (index >= 1 && index <= static_cast<int>(buffer.size()))
                             ? buffer[static_cast<size_t>(index - 1)]->error
                             : request.error;
  std::string text;
  // A field name not matched below leaves the text empty, so an empty result is still written
  // rather than an error being raised.
  if (which == "CODE")
    text = std::to_string(error.code);
  else if (which == "SERVICE")
    text = error.service;
  else if (which == "CLASS")
    text = error.className;
  else if (which == "INFO")
    text = error.info;
  else if (which == "DESCRIPTION")
    text = error.description;
  else if (which == "DETAIL")
    text = error.detail;
  request.WriteResult(command, text, output);
  return true;
}

bool ResetCommandBuffer(TzRequest& request, TzServerCommand&, const TzOutput&) {
  request.ClearCommandBuffer();
  return true;
}

bool SendCommands(TzRequest& request, TzServerCommand& command, const TzOutput&) {
  // Only the exact normalised value YES turns stop-on-error on; any other text, or no parameter,
  // sends the whole batch.
  const bool stop_on_error = NormalizedUpper(command.Get("TZ_STOP_ON_ERROR")) == "YES";
  // A batch delivers no text result.
  return Services().sendCommands(request, stop_on_error, TzOutput{});
}

bool GetNumCommands(TzRequest& request, TzServerCommand& command, const TzOutput& output) {
  request.WriteResult(command, std::to_string(request.commandBuffer().size()), output);
  return true;
}

bool RemoveCommand(TzRequest& request, TzServerCommand& command, const TzOutput&) {
  auto& buffer = request.commandBuffer();
  const std::string& index_text = command.Get("TZ_COMMAND_INDEX");
  // A missing TZ_COMMAND_INDEX counts as 0, which means the last buffered command. With three
  // commands, index 0 pops the third and index 2 erases the second.
  const int index = command.Exists("TZ_COMMAND_INDEX") ? ParseDecimal(Normalized(index_text)) : 0;
  const int size = static_cast<int>(buffer.size());
  // Removing with index 0 from an empty buffer succeeds and changes nothing, because pop_back must
  // never run on an empty vector.
  if (index == 0 && size == 0) return true;
  if (index == 0) {
    buffer.pop_back();
    return true;
  }
  if (index >= 1 && index <= size) {
    buffer.erase(buffer.begin() + (index - 1));
    return true;
  }
  // The index is reported as the caller wrote it, not the parsed number, so text that parsed to a
  // bad value stays recognisable.
  request.error.SetLocal("REQUEST", request_error::kBadCommandIndex, index_text);  // as given
  return false;
}

bool GetSessionId(TzRequest& request, TzServerCommand& command, const TzOutput& output) {
  request.WriteResult(command, request.sessionId, output);
  return true;
}

bool VariableSet(TzRequest& request, TzServerCommand& command, const TzOutput&) {
  request.variables.Set(command.Get("NAME"), command.Get("VALUE"), ";", "=");
  return true;
}

// The value is taken before WriteResult, because the result may be stored in the same variable
// that is being read.
bool VariableGet(TzRequest& request, TzServerCommand& command, const TzOutput& output) {
  // Copied first: writing the result may replace the very variable being read.
  const std::string value = request.variables.Get(command.Get("NAME"));
  request.WriteResult(command, value, output);
  return true;
}

bool VariableRemove(TzRequest& request, TzServerCommand& command, const TzOutput&) {
  // Without a NAME parameter, every variable of the request is removed.
  if (command.Exists("NAME")) {
    request.variables.Remove(command.Get("NAME"));
  } else {
    request.variables.Clear();
  }
  return true;
}

bool VariableExist(TzRequest& request, TzServerCommand& command, const TzOutput& output) {
  request.WriteResult(command, request.variables.Exists(command.Get("NAME")) ? "YES" : "NO",
                      output);
  return true;
}

// Every entry names its class, command and handler; the last flag is false for SEND_COMMANDS and
// REMOVE_COMMAND only.
constexpr TzLocalCommand kRequestCommands[] = {
    {"REQUEST", "ERROR_INFO", ErrorInfo, true},
    {"REQUEST", "RESET_COMMAND_BUFFER", ResetCommandBuffer, true},
    {"REQUEST", "SEND_COMMANDS", SendCommands, false},
    {"REQUEST", "GET_NUM_COMMANDS", GetNumCommands, true},
    {"REQUEST", "REMOVE_COMMAND", RemoveCommand, false},
    {"REQUEST", "GET_SESSION_ID", GetSessionId, true},
};

constexpr TzLocalCommand kVariableCommands[] = {
    {"VARIABLE", "SET", VariableSet, true},
    {"VARIABLE", "GET", VariableGet, true},
    {"VARIABLE", "REMOVE", VariableRemove, true},
    {"VARIABLE", "EXIST", VariableExist, true},
};

}  // namespace

// The spans view arrays of static storage, so they stay valid for the whole program.
std::span<const TzLocalCommand> RequestCommands() { return kRequestCommands; }
std::span<const TzLocalCommand> VariableCommands() { return kVariableCommands; }
