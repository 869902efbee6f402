// TzRequest: connect-string settings, the command entry, the server command path and the
// result writer.
#include "core/request.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <cstring>
#include <new>

#include "base/file_util.h"
#include "base/platform.h"
#include "base/random.h"
#include "base/server_text.h"
#include "base/text.h"
#include "core/client.h"
#include "core/dispatcher.h"
#include "core/services.h"

namespace {

// A command with exactly this text is answered from the last output, without taking the request
// mutex or parsing.
constexpr std::string_view kFastPathCommand = "TZ_CMD=|LOCAL:GET_LAST_OUTPUT_BUFFER|";

bool IsFastPath(const char* text) {
  // strnlen reads at most one byte past the constant's length, so a long command is rejected
  // without scanning all of it, and only a text of exactly that length goes on to the comparison.
  if (strnlen(text, kFastPathCommand.size() + 1) != kFastPathCommand.size()) return false;
  // The constant is upper case, so comparing without case is comparing the upper-cased text.
  return EqualsNoCase(std::string_view(text, kFastPathCommand.size()), kFastPathCommand);
}

bool IsYes(std::string_view value) { return NormalizedUpper(value) == "YES"; }

// The number of bytes of `text` that fit a buffer of `length` bytes with its NUL.
size_t FitLength(std::string_view text, int length) {
  // Callers pass only positive lengths. A buffer of 4 bytes takes at most 3 bytes of text, leaving
  // room for the NUL.
  return std::min(text.size(), static_cast<size_t>(length) - 1);
}

int ClampedLength(size_t length) {
  // The written count is an int, so texts longer than INT_MAX report INT_MAX.
  return length > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(length);
}

// The server text with a list of alternative hosts ("a;b:1081") reduced to one, chosen at
// random; the proxy part in front and the port after the host stay as written.
std::string ChooseServer(std::string server) {
  // Blanks are normalized before the split because the pieces are views into `server`, which must
  // not change afterwards.
  NormalizeBlanks(server);
  const TzServerTextPieces pieces = SplitServerText(server);
  if (pieces.host.find(';') == std::string_view::npos) return server;
  std::vector<std::string_view> hosts;
  size_t from = 0;
  for (size_t at; (at = pieces.host.find(';', from)) != std::string_view::npos; from = at + 1) {
    hosts.push_back(pieces.host.substr(from, at - from));
  }
  // The text after the last ';' is the final candidate. For "a;b:1081" the hosts are "a" and "b",
  // and the result is "a:1081" or "b:1081".
  hosts.push_back(pieces.host.substr(from));
  const std::string_view chosen = hosts[static_cast<size_t>(TzRandom()) % hosts.size()];
  std::string result = server.substr(0, pieces.hostOffset);
  result.append(chosen);
  result.append(server, pieces.hostOffset + pieces.host.size());
  return result;
}

constexpr std::string_view kConnectStringKeys[] = {"Server",
                                                   "Application",
                                                   "Session",
                                                   "Open",
                                                   "Close",
                                                   "Certificate",
                                                   "User",
                                                   "Password",
                                                   "TZ_NEW_PASSWORD",
                                                   "TZ_NEW_PASSWORD_CONFIRM",
                                                   "TempDir",
                                                   "MaxMsgSize",
                                                   "MsgSize",
                                                   "SocketLog",
                                                   "Autoclose",
                                                   "Ssl",
                                                   "Sso",
                                                   "SsoPrincipal",
                                                   "Unicode",
                                                   "SessionTimeOut",
                                                   "ConnectionTimeOut",
                                                   "ReplyTimeOut",
                                                   "CaFile",
                                                   "KeyFile",
                                                   "ScrambleConstant"};

// True for a key of kConnectStringKeys; ReadConnectString checks every key it reads against
// the list, so a new setting cannot be missing from it.
[[maybe_unused]] bool IsListedKey(std::string_view key) {
  // Called only inside assert, so in builds without assertions it is unused; the attribute keeps
  // that quiet.
  return std::find(std::begin(kConnectStringKeys), std::end(kConnectStringKeys), key) !=
         std::end(kConnectStringKeys);
}

}  // namespace

void TzLocalContainerDeleter::operator()(TzLocalContainer* container) const {
  if (container != nullptr) Services().deleteContainer(container);
}

TzLocalContainerPtr MakeLocalContainer() {
  TzLocalContainerPtr container(Services().makeContainer());
  // A container that the object layer fails to make is reported as out of memory rather than
  // leaving the request with a null container.
  if (!container) throw std::bad_alloc();
  return container;
}

std::span<const std::string_view> ConnectStringKeys() { return kConnectStringKeys; }

TzRequest::~TzRequest() {
  // The pooled connection is handed back to its pool only when both the connection and the pool
  // are set, and this happens under the request mutex so it cannot race a command still finishing.
  TzLock lock(mutex);
  if (connection != nullptr && connectionPool != nullptr) {
    Services().releaseConnection(*connectionPool, connection);
  }
  connection = nullptr;
  commandBuffer_.clear();
  containerStorage_.reset();
}

void TzRequest::ReadConnectString(const char* connect) {
  TzServerCommand settings;
  settings.Parse(connect, nullptr);
  const auto get = [&](std::string_view key) -> const std::string& {
    assert(IsListedKey(key));
    return settings.Get(key);
  };
  const auto has = [&](std::string_view key) {
    assert(IsListedKey(key));
    return settings.Exists(key);
  };

  const std::string& server_text = get("Server");
  server = server_text.empty() ? std::string() : ChooseServer(server_text);
  application = Normalized(get("Application"));
  sessionId = Normalized(get("Session"));
  sessionOpen = get("Open");
  sessionClose = get("Close");
  certificate = get("Certificate");
  user = Normalized(get("User"));
  password = Normalized(get("Password"));
  newPasswordGiven = has("TZ_NEW_PASSWORD");
  newPassword = Normalized(get("TZ_NEW_PASSWORD"));
  // A confirmation counts as given only together with a new password.
  newPasswordConfirmGiven = newPasswordGiven && has("TZ_NEW_PASSWORD_CONFIRM");
  newPasswordConfirm = Normalized(get("TZ_NEW_PASSWORD_CONFIRM"));
  tempDir = Normalized(get("TempDir"));
  AppendBackslash(tempDir);
  // The size is named by two keys; MaxMsgSize wins when both are given.
  const char* size_key = has("MaxMsgSize") ? "MaxMsgSize" : has("MsgSize") ? "MsgSize" : nullptr;
  int size_kb = 20480;
  // A size below 10 KB is raised to 10. With no size key the default of 20480 KB gives 20971520
  // bytes.
  if (size_key != nullptr) size_kb = std::max(ParseDecimal(get(size_key)), 10);
  // Kept within the signed 32-bit byte count of the field.
  maxMessageSize = size_kb > INT_MAX / 1024 ? (INT_MAX / 1024) * 1024 : size_kb * 1024;
  socketLog = get("SocketLog");

  NormalizeBlanks(server);
  // This must follow the normalization of application, user and password, since the hash is taken
  // over their concatenation; it is then upper-cased.
  sessionControl = Md5Hex(application + user + password);
  ToUpperText(sessionControl);
  if (server.empty()) server = "127.0.0.1";
  // A leading "TZ." in any case is dropped, so "tz.host:1081" becomes "host:1081".
  if (server.size() >= 3 && EqualsNoCase(std::string_view(server).substr(0, 3), "TZ.")) {
    server.erase(0, 3);
  }

  autoclose = IsYes(get("Autoclose"));
  ssl = IsYes(get("Ssl"));
  sso = IsYes(get("Sso"));
  ssoPrincipal = Normalized(get("SsoPrincipal"), true);
  unicode = IsYes(get("Unicode"));
  // An absent timeout key keeps the field's default; a negative value becomes 0.
  if (has("SessionTimeOut")) {
    sessionTimeOut = std::max(ParseDecimal(get("SessionTimeOut")), 0);
  }
  if (has("ConnectionTimeOut")) {
    connectionTimeOut = std::max(ParseDecimal(get("ConnectionTimeOut")), 0);
  }
  if (has("ReplyTimeOut")) {
    replyTimeOut = std::max(ParseDecimal(get("ReplyTimeOut")), 0);
  }
  caFile.assign(TrimBlanksView(get("CaFile")));
  keyFile.assign(TrimBlanksView(get("KeyFile")));
  // Only an absent key gives the default; a key that is present but empty leaves the constant
  // empty.
  scrambleConstant =
      has("ScrambleConstant") ? get("ScrambleConstant") : std::string(kDefaultScrambleConstant);
}

bool TzRequest::Command(const char* text, const TzOutput& output) {
  // The fast path is checked before the lock, so it answers even while another command holds the
  // request.
  if (text != nullptr && IsFastPath(text)) {
    CopyLastOutput(output);
    return true;
  }
  TzLock lock(mutex);
  // The caller's output is cleared before any check, so every failure below leaves an empty result
  // and a zero count.
  if (output.written != nullptr) *output.written = 0;
  if (output.out != nullptr && output.outLength > 0) output.out[0] = '\0';
  if (text == nullptr) {
    error.SetLocal("REQUEST", request_error::kBadParameter, "COMMAND:No command string");
    return false;
  }
  // Only the thread of the running command can get here while its progress function runs (the
  // lock is its): a command started from there would reuse the connection in mid-exchange.
  if (control.inCallback()) {
    error.SetLocal("REQUEST", request_error::kBadParameter,
                   "COMMAND:Called from the request's progress function");
    return false;
  }
  // A cancel reaches the command from here to its end.
  struct Running {
    TzTransferControl& control;
    bool begun;
    ~Running() {
      if (begun) control.EndCommand();
    }
  } running{control, control.BeginCommand()};
  auto command = std::make_unique<TzServerCommand>();
  command->Parse(text, &variables);
  command->DeriveTriple();
  // Local commands are handled by the dispatcher and never touch the command buffer.
  if (command->IsLocal()) return RunLocalCommand(*this, *command, output);
  return RunServerCommand(std::move(command), output);
}

bool TzRequest::RunServerCommand(std::unique_ptr<TzServerCommand> command, const TzOutput& output) {
  error.Reset();
  // Each command stays marked as unsent (108) until the server exchange changes its error; the
  // buffer check below relies on that mark.
  command->error.SetLocal("REQUEST", request_error::kNotSent, "");

  // A command carrying TZ_COMMAND_INDEX is only buffered, not sent, and the call reports success.
  if (command->Exists("TZ_COMMAND_INDEX")) {
    int position = ParseDecimal(Normalized(command->Get("TZ_COMMAND_INDEX")));
    const int size = static_cast<int>(commandBuffer_.size());
    // An index of 0, an index past the end or an empty buffer appends the command. Otherwise, with
    // 3 commands buffered, index 2 inserts it as the second one.
    if (position == 0 || position > size || size == 0) {
      commandBuffer_.push_back(std::move(command));
    } else {
      // Negative indices are raised to 1, so they insert at the front.
      position = std::max(position, 1);
      commandBuffer_.insert(commandBuffer_.begin() + (position - 1), std::move(command));
    }
    return true;
  }

  const bool unsent = std::any_of(commandBuffer_.begin(), commandBuffer_.end(), [](const auto& c) {
    return c->error.code == request_error::kNotSent && c->error.className == "REQUEST";
  });
  if (unsent) {
    error.SetLocal("REQUEST", request_error::kUnsentCommands, "");
    return false;
  }
  // Buffered commands that no longer carry the unsent mark are dropped before the new command is
  // sent alone.
  commandBuffer_.clear();
  // The buffer holds the command only while it is sent, whatever ends the exchange (an
  // out-of-memory included): a command left behind as unsent would refuse every later one.
  struct ClearOnExit {
    std::vector<std::unique_ptr<TzServerCommand>>& buffer;
    ~ClearOnExit() { buffer.clear(); }
  } clear_on_exit{commandBuffer_};
  commandBuffer_.push_back(std::move(command));
  const bool sent = Services().sendCommands(*this, false, output);
  // When the exchange fails with REQUEST 107, the request error takes the error of the single
  // command that was sent, so the caller sees the real cause.
  if (!sent && error.code == request_error::kCommandFailed && error.className == "REQUEST") {
    error = commandBuffer_.front()->error;
  }
  return sent;
}

void TzRequest::WriteResult(const TzServerCommand& command, std::nullptr_t,
                            const TzOutput& output) {
  (void)command;
  if (output.written != nullptr) *output.written = 0;
  // A zero-length buffer names a variable, and "no text" empties that variable.
  if (output.out != nullptr && output.outLength == 0) {
    variables.SetOne(output.out, "");
  } else if (output.out != nullptr && output.outLength > 0) {
    output.out[0] = '\0';
  }
}

void TzRequest::WriteResult(const TzServerCommand& command, std::string_view text,
                            const TzOutput& output) {
  const std::string& target = command.Get("TZ_VAR");
  // The result variable is set on every call, before the caller's output is considered.
  variables.Set(target.empty() ? std::string_view("TZ_RESULT") : std::string_view(target), text);
  if (output.out != nullptr && output.outLength == 0) {
    variables.SetOne(output.out, text);
    return;
  }
  // With neither a buffer nor a count, the last output is not updated.
  if (output.out == nullptr && output.written == nullptr) return;
  SetLastOutput(text);
  // The count is the full length even when the buffer truncates: text "hello" with outLength 4
  // writes "hel" plus the NUL and a count of 5.
  if (output.written != nullptr) *output.written = ClampedLength(text.size());
  // A negative length is no buffer at all: nothing may be written into it.
  if (output.out != nullptr && output.outLength > 0) {
    const size_t n = FitLength(text, output.outLength);
    std::memcpy(output.out, text.data(), n);
    output.out[n] = '\0';
  }
}

std::string TzRequest::LastOutput() const {
  // Returns a copy under the leaf lock, so the caller never holds a reference into text that
  // another thread may replace.
  std::lock_guard<std::mutex> guard(lastOutputMutex_);
  return lastOutput_;
}

void TzRequest::SetLastOutput(std::string_view text) {
  std::lock_guard<std::mutex> guard(lastOutputMutex_);
  lastOutput_.assign(text);
}

void TzRequest::CopyLastOutput(const TzOutput& output) const {
  // Without a usable buffer nothing is copied, and the fast path sets no written count.
  if (output.out == nullptr || output.outLength <= 0) return;
  std::lock_guard<std::mutex> guard(lastOutputMutex_);
  // The copy is truncated the same way as in WriteResult and always ends with a NUL.
  const size_t n = FitLength(lastOutput_, output.outLength);
  std::memcpy(output.out, lastOutput_.data(), n);
  output.out[n] = '\0';
}
