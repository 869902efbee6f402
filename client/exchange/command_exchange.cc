// The server command exchange: a request's command buffer travels to the server in one
// multipart POST (a head with the credentials or the session, one part per command, the objects
// that SYSTEM:OBJECT:SEND carries), and the reply brings back the session id, the batch error,
// each command's error, the objects of SYSTEM:OBJECT:GET and the text result of a command sent
// on its own.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "base/file_util.h"
#include "base/platform.h"
#include "base/server_text.h"
#include "base/text.h"
#include "core/client.h"
#include "core/request.h"
#include "core/server_command.h"
#include "exchange/command_exchange.h"
#include "exchange/exchange_failure.h"
#include "exchange/received_body.h"
#include "exchange/request_connection.h"
#include "objects/local_container.h"
#include "objects/local_object.h"
#include "objects/object_command_util.h"
#include "objects/object_image.h"
#include "transport/connection.h"
#include "transport/connection_target.h"
#include "transport/scramble.h"

namespace {

constexpr std::string_view kBoundary = "tamzo_multipart_separator";
constexpr std::string_view kDefaultObjectName = "TZ_OBJ_DEFAULT_NAME";
// The scrambler takes passwords of 1 to 255 bytes; a longer one is refused, never sent in clear.
constexpr size_t kMaxPasswordBytes = 255;

bool HasLineBreak(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

bool SameTriple(const TzServerCommand& command, std::string_view service,
                std::string_view className, std::string_view name) {
  return NormalizedUpper(command.service) == service &&
         NormalizedUpper(command.className) == className &&
         NormalizedUpper(command.command) == name;
}

bool IsObjectSend(const TzServerCommand& command) {
  return SameTriple(command, "SYSTEM", "OBJECT", "SEND");
}
bool IsObjectGet(const TzServerCommand& command) {
  return SameTriple(command, "SYSTEM", "OBJECT", "GET");
}

// A header value of the reply part, empty when absent (reply header names are upper-case).
const std::string& ReplyHeader(const TzData& part, const std::string& name) {
  static const std::string kEmpty;
  const auto it = part.headers.find(name);
  return it == part.headers.end() ? kEmpty : it->second;
}

// A whole decimal number of at most 9 digits, without sign; nothing otherwise.
std::optional<int> StrictDecimal(std::string_view text) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// The first text the message would carry in a header that cannot travel there: a line break in
// a value (or a name) would end the header early and let the rest pass for headers of its own,
// and a parameter named like a header the exchange writes itself would contradict it. Only what
// this message carries counts: with a session the credentials and the session settings stay
// at home (as BuildHead has it). Returns the name to report, or empty when everything can be
// sent.
std::string UnsendableText(TzRequest& request, const TzClient& client,
                           const TzConnectionTarget& target) {
  using Texts = std::initializer_list<std::pair<std::string_view, const std::string*>>;
  const auto first_broken = [](Texts texts) -> std::string {
    for (const auto& [name, text] : texts) {
      if (HasLineBreak(*text)) return std::string(name);
    }
    return {};
  };
  std::string broken = first_broken({{"Server", &target.serverHost},
                                     {"Session", &request.sessionId},
                                     {"MachineName", &client.machineName},
                                     {"MachineUser", &client.userName}});
  if (!broken.empty()) return broken;
  if (request.sessionId.empty()) {
    broken = first_broken({{"User", &request.user},
                           {"Application", &request.application},
                           {"Open", &request.sessionOpen},
                           {"Close", &request.sessionClose}});
    if (!broken.empty()) return broken;
    if (request.password.size() > kMaxPasswordBytes) return "Password";
    if (request.newPasswordGiven && request.newPassword.size() > kMaxPasswordBytes) {
      return "TZ_NEW_PASSWORD";
    }
    if (request.newPasswordConfirmGiven && request.newPasswordConfirm.size() > kMaxPasswordBytes) {
      return "TZ_NEW_PASSWORD_CONFIRM";
    }
  }
  for (const auto& command : request.commandBuffer()) {
    broken = first_broken({{"TZ_SERVICE", &command->service},
                           {"TZ_CLASS", &command->className},
                           {"TZ_COMMAND", &command->command},
                           {"TZ_IN_CONTAINER", &command->inContainer},
                           {"TZ_OUT_CONTAINER", &command->outContainer},
                           {"TZ_LANGUAGE", &command->language}});
    if (!broken.empty()) return broken;
    for (const auto& [name, value] : command->params) {
      if (HasLineBreak(name) || name.find(':') != std::string::npos) return name;
      if (HasLineBreak(value)) return name;
      if (EqualsNoCase(name, "Content-Length") || EqualsNoCase(name, "Content-Type")) return name;
    }
  }
  return {};
}

// The value of a password header: scrambled when it has 1 to 255 bytes, empty when empty.
std::string ScrambledHeaderValue(const std::string& password, const std::string& key) {
  std::string text = password;
  if (!text.empty()) ScramblePassword(key, text);
  return text;
}

void BuildHead(TzHttpProtocol& message, const TzRequest& request, const TzClient& client,
               const TzConnectionTarget& target, bool stopOnError) {
  const std::string host_port = JoinHostPort(target.serverHost, target.serverPort);
  TzData* head = message.AddPart();
  const std::string prefix =
      target.mode == connection_mode::kThroughProxy ? "http://" + host_port : std::string();
  head->firstLine = "POST " + prefix + "/TZS?Tamzo HTTP/1.1";
  message.SetHeader("Host", host_port);
  message.SetHeader("Tz_Source", "TAMZO HTTP client");
  message.SetHeader("Content-Type", "multipart/form-data; boundary=" + std::string(kBoundary));
  if (request.unicode) message.SetHeader("Tz_Client_Unicode", "YES");
  message.SetHeader("Tz_Machine_Name", client.machineName);
  message.SetHeader("Tz_Machine_User", client.userName);
  message.SetHeader("Tz_Session_Id", request.sessionId);
  if (!request.sessionId.empty()) {
    message.SetHeader("Tz_Control", request.sessionControl);
  } else {
    const std::string key =
        ScrambleKey(client.machineName, request.scrambleConstant, request.application);
    message.SetHeader("Tz_User", request.user);
    message.SetHeader("Tz_Password", ScrambledHeaderValue(request.password, key));
    if (request.newPasswordGiven) {
      message.SetHeader("Tz_New_Password", ScrambledHeaderValue(request.newPassword, key));
    }
    if (request.newPasswordConfirmGiven) {
      message.SetHeader("Tz_New_Password_Confirm",
                        ScrambledHeaderValue(request.newPasswordConfirm, key));
    }
    message.SetHeader("Tz_Application", request.application);
    message.SetHeader("Tz_TimeOut", std::to_string(request.sessionTimeOut));
    if (!request.sessionOpen.empty()) message.SetHeader("Tz_Session_Open", request.sessionOpen);
    if (!request.sessionClose.empty()) message.SetHeader("Tz_Session_Close", request.sessionClose);
    if (request.sso) message.SetHeader("Tz_Sso", "yes");
  }
  if (stopOnError) message.SetHeader("Tz_Stop_On_Error", "yes");
  if (request.autoclose) message.SetHeader("SESSION", "close");
}

// The local name of a command's object: LNAME, else `name` (the object's name on the server,
// already the default one when it had none).
std::string LocalObjectName(const TzServerCommand& command, const std::string& name) {
  std::string lname = Normalized(command.Get("LNAME"));
  return lname.empty() ? name : lname;
}

// The folder where a fetched file object without a path gets a new file: DIRECTORY, else the
// request's tempDir.
std::string NewObjectFileFolder(const TzRequest& request, const TzServerCommand& command) {
  return Normalized(command.Exists("DIRECTORY") ? command.Get("DIRECTORY") : request.tempDir);
}

// The object a SYSTEM:OBJECT:SEND carries, attached to its part. False with the request error
// set when the object is missing or has no image.
bool AttachObject(TzRequest& request, const TzServerCommand& command, TzData& part) {
  std::string name = Normalized(command.Get("NAME"));
  if (name.empty()) name = kDefaultObjectName;
  const std::string lname = LocalObjectName(command, name);

  TzObj* object = request.container.FindObject(lname);
  if (object == nullptr) {
    request.error.SetLocal("OBJECT", object_error::kCannotGet, lname);
    return false;
  }
  if (object->type() == obj_type::kFile) {
    // Streamed from the object's own file, whatever its size (read into memory first, it would
    // only cost a copy); the exchange never deletes it.
    if (!part.LendFile(static_cast<TzObjFile*>(object)->path())) {
      request.error.SetLocal("OBJECT", object_error::kCannotGetData, lname);
      return false;
    }
  } else if (object->type() == obj_type::kBinary) {
    // Sent from the object's own bytes: nothing changes them before the message is reset, since
    // the request is held all along (a progress function cannot run commands on it).
    part.lentBody = static_cast<const TzObjBinary*>(object)->Data();
  } else {
    IntdbImage image;
    if (!request.container.GetObjectData(lname, &image)) {
      request.error.SetLocal("OBJECT", object_error::kCannotGetData, lname);
      return false;
    }
    part.body.assign(image.bytes.get(), image.size);
  }
  const uint64_t size = part.BodySize();
  part.headers["Content-Length"] = size == 0 ? std::string("0") : std::to_string(size);
  part.headers["NAME"] = name;
  part.headers["TYPE"] = std::to_string(object->type());
  return true;
}

// Records a failure of one command's reply part: the command's own error and REQUEST 107.
bool CommandFailed(TzRequest& request, TzServerCommand& command, int objectCode,
                   std::string_view info) {
  command.error.SetLocal("OBJECT", objectCode, info);
  request.error.SetLocal("REQUEST", request_error::kCommandFailed,
                         ServerTextWithoutSecrets(request.server));
  return false;
}

// Whether reply part `part` answers `command` with a file object's content that will only be
// moved onto the object's file, as things stand while the reply comes: the file named by
// FILENAME, else the file of an existing file object of that name, else a new file made in
// DIRECTORY (the request's tempDir without one), each as ReceiveFileObject picks it, and
// moved where platform::MoveFileOver will find a temporary file of the request and that file
// alike. Such a body goes to a temporary file whatever its size: through memory it would cost
// a copy and the pages of its buffer before the same bytes are written to the file.
bool BodyMovesOntoObjectFile(TzRequest& request, const TzServerCommand& command,
                             const TzData& part) {
  if (!IsObjectGet(command) || ParseDecimal(ReplyHeader(part, "TZ_ERROR_CODE")) != 0 ||
      ReplyHeader(part, "TZ_SERVICE") != NormalizedUpper(command.service) ||
      StrictDecimal(Normalized(ReplyHeader(part, "TYPE"))) != obj_type::kFile) {
    return false;
  }
  const std::string temp = TempBodyDirectory(request.tempDir);
  const std::string& file_name = command.Get("FILENAME");
  if (!file_name.empty()) return platform::CanMoveOnto(temp, file_name);
  std::string name = Normalized(ReplyHeader(part, "NAME"));
  if (name.empty()) name = kDefaultObjectName;
  const TzObj* existing = request.container.FindObject(LocalObjectName(command, name));
  if (existing != nullptr && existing->type() == obj_type::kFile) {
    const std::string& path = static_cast<const TzObjFile*>(existing)->path();
    if (!path.empty()) return platform::CanMoveOnto(temp, path);
  }
  return platform::CanMoveOntoNewFileIn(temp, NewObjectFileFolder(request, command));
}

// The connection's choice of the bodies that go to temporary files, made for one exchange of a
// request and forgotten when it ends, however it ends.
class PartBodyChoice {
 public:
  PartBodyChoice(TzHttpProtocol& reply, TzRequest& request) : reply_(reply) {
    reply_.partBodyToFile = [&request](size_t index, const TzData& part) {
      // Part 0 is the head and part 1 the batch; command k answers in part k + 2.
      const auto& commands = request.commandBuffer();
      return index >= 2 && index - 2 < commands.size() &&
             BodyMovesOntoObjectFile(request, *commands[index - 2], part);
    };
  }
  ~PartBodyChoice() { reply_.partBodyToFile = nullptr; }
  PartBodyChoice(const PartBodyChoice&) = delete;
  PartBodyChoice& operator=(const PartBodyChoice&) = delete;

 private:
  TzHttpProtocol& reply_;
};

// A file object received from reply part `part` into the local object `lname`.
bool ReceiveFileObject(TzRequest& request, TzServerCommand& command, TzData& part,
                       const std::string& lname) {
  TzLocalContainer& container = request.container;
  TzObj* existing = container.FindObject(lname);
  TzObjFile* file = nullptr;
  if (existing != nullptr && existing->type() == obj_type::kFile) {
    file = static_cast<TzObjFile*>(existing);
  } else {
    container.RemoveObject(lname);
    if (!container.CreateObject(lname, obj_type::kFile) ||
        (existing = container.FindObject(lname)) == nullptr ||
        existing->type() != obj_type::kFile) {
      return CommandFailed(request, command, object_error::kCannotCreate, lname);
    }
    file = static_cast<TzObjFile*>(existing);
    file->persist = !command.Get("FILENAME").empty();
  }

  bool persist = file->persist;
  if (command.Exists("PERSIST")) {
    const std::string value = NormalizedUpper(command.Get("PERSIST"));
    persist = value.empty() || ParseDecimal(value) != 0;
  }
  const std::string& file_name = command.Get("FILENAME");
  if (!file_name.empty()) file->SetPath(file_name);
  TzFilePtr generated;  // the stream of a file made here for the object
  if (file->path().empty()) {
    const std::string directory = NewObjectFileFolder(request, command);
    const std::string extension = Normalized(command.Get("EXTENSION"));
    const std::string prefix = Normalized(command.Get("PREFIX"));
    const std::string suffix = Normalized(command.Get("SUFFIX"));
    std::optional<TzTempFile> created = CreateTempFile(directory, extension, prefix, suffix);
    if (!created) {
      std::string info = "obj:" + lname + " - dir:" + directory + " - ext:" + extension +
                         " - prefix:" + prefix + " - suffix:" + suffix;
      return CommandFailed(request, command, object_error::kFileName, info);
    }
    file->SetPath(std::move(created->path));
    generated = std::move(created->file);
  }
  file->persist = persist;

  if (generated) {
    // A file made here is filled through the stream it was created with, or takes the body's
    // temporary file in its place; its name is never opened again, so nothing put in its place
    // meanwhile can receive the bytes.
    if (!part.bodyFile.empty() && MoveReceivedBodyFile(part, file->path())) {
      generated.reset();  // the empty file that the move replaced
      return true;
    }
    const std::string& body = part.body;
    const bool written = part.bodyFile.empty() ? std::fwrite(body.data(), 1, body.size(),
                                                             generated.get()) == body.size()
                                               : WriteWholeFileTo(part.bodyFile, generated.get());
    if (!CloseWrittenFile(generated) || !written) {
      return CommandFailed(request, command, object_error::kCannotPopulate, lname);
    }
    return true;
  }

  if (!part.bodyFile.empty()) {
    if (!StoreReceivedBodyFile(part, file->path())) {
      return CommandFailed(request, command, object_error::kCannotPopulate, lname);
    }
    // The ASCII conversion closes the object's stream; no stream stays open between commands,
    // so the file is left as it is.
    return true;
  }
  if (!container.SetObjectData(lname, part.body)) {
    return CommandFailed(request, command, object_error::kCannotPopulate, lname);
  }
  return true;
}

// The object of a SYSTEM:OBJECT:GET reply part into the local container. False (with the
// command's and the request's errors set) when it cannot be stored.
bool ReceiveObject(TzRequest& request, TzServerCommand& command, TzData& part) {
  std::string name = Normalized(ReplyHeader(part, "NAME"));
  if (name.empty()) name = kDefaultObjectName;
  const std::string type_text = Normalized(ReplyHeader(part, "TYPE"));
  if (type_text.empty()) {
    return CommandFailed(request, command, object_error::kNoType, name);
  }
  const std::optional<int> type = StrictDecimal(type_text);
  if (!type || *type < obj_type::kBoolean || *type > obj_type::kBinary) {
    return CommandFailed(request, command, object_error::kBadType, name);
  }
  const std::string lname = LocalObjectName(command, name);

  if (*type == obj_type::kFile) return ReceiveFileObject(request, command, part, lname);

  TzLocalContainer& container = request.container;
  container.RemoveObject(lname);
  TzObj* object = nullptr;
  if (!container.CreateObject(lname, *type) || (object = container.FindObject(lname)) == nullptr) {
    return CommandFailed(request, command, object_error::kCannotCreate, lname);
  }
  if (*type == obj_type::kIndStringList &&
      NormalizedUpper(command.Get("CASE_SENSITIVE")) == "YES") {
    static_cast<TzObjIndStringList*>(object)->value.setCaseSensitive(true);
  }
  const bool filled = part.bodyFile.empty() ? container.SetObjectData(lname, part.body)
                                            : container.LoadObjectFile(lname, part.bodyFile);
  if (!filled) return CommandFailed(request, command, object_error::kCannotPopulate, lname);
  return true;
}

// The text result of a command sent on its own: its reply body without the final byte, up to
// the first NUL; nothing when the part has no body. A body in a temporary file is read from
// there; false when that fails (memory, the file), with `text` empty.
bool TextResult(const TzData& part, std::optional<std::string>* text) {
  text->reset();
  std::string body;
  if (!part.bodyFile.empty()) {
    if (!ReadWholeFile(part.bodyFile, &body)) return false;
  } else {
    try {
      body = part.body;
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  if (body.empty()) return true;
  body.pop_back();
  body.resize(std::min(body.size(), body.find('\0')));
  *text = std::move(body);
  return true;
}

// The reply has one part per command after the batch part, the batch part names the session,
// and every command part echoes its command's service.
template <typename Commands>
bool ReplyFitsCommands(const TzHttpProtocol& reply, const Commands& commands) {
  if (reply.parts.size() != commands.size() + 2 || !reply.HasHeader("TZ_SESSION_ID", 1)) {
    return false;
  }
  for (size_t k = 0; k < commands.size(); ++k) {
    if (ReplyHeader(*reply.parts[k + 2], "TZ_SERVICE") != NormalizedUpper(commands[k]->service)) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool ApplyCommandReply(TzRequest& request, TzHttpProtocol& reply, const TzOutput& output) {
  const size_t count = request.commandBuffer().size();
  if (reply.parts.size() != count + 2 || !reply.HasHeader("TZ_SESSION_ID", 1)) {
    request.error.SetLocal("REQUEST", request_error::kNetwork,
                           ServerTextWithoutSecrets(request.server));
    return false;
  }

  const TzData& batch = *reply.parts[1];
  request.sessionId = ReplyHeader(batch, "TZ_SESSION_ID");
  const bool batch_failed = ReplyHeader(batch, "TZERROR") == "yes";
  bool result = !batch_failed;
  const int batch_code = ParseDecimal(ReplyHeader(batch, "TZ_ERROR_CODE"));
  request.error.Set(ReplyHeader(batch, "TZ_ERROR_SERVICE"), ReplyHeader(batch, "TZ_ERROR_CLASS"),
                    batch_code, ReplyHeader(batch, "TZ_ERROR_INFO"),
                    ReplyHeader(batch, "TZ_ERROR_DESC"));
  const TzError batch_error = request.error;
  if (batch_failed && batch_code == 0) {
    // The server says the batch failed but names no code: a failure must never read as code 0.
    request.error.SetLocal("REQUEST", request_error::kNotExecuted,
                           ServerTextWithoutSecrets(request.server));
    request.error.detail = "the server reported a failed batch without an error code";
    const std::string& said = ReplyHeader(batch, "TZ_ERROR_DESC");
    if (!said.empty()) request.error.detail += ": " + said;
  }

  for (size_t k = 0; k < count; ++k) {
    TzServerCommand& command = *request.commandBuffer()[k];
    TzData& part = *reply.parts[k + 2];
    const int code = ParseDecimal(ReplyHeader(part, "TZ_ERROR_CODE"));
    if (ReplyHeader(part, "TZ_SERVICE") != NormalizedUpper(command.service)) {
      command.error.SetLocal("REQUEST", request_error::kQueueSync, command.service);
      request.error.SetLocal("REQUEST", request_error::kCommandFailed,
                             ServerTextWithoutSecrets(request.server));
      result = false;
      continue;
    }
    command.error.Set(ReplyHeader(part, "TZ_ERROR_SERVICE"), ReplyHeader(part, "TZ_ERROR_CLASS"),
                      code, ReplyHeader(part, "TZ_ERROR_INFO"), ReplyHeader(part, "TZ_ERROR_DESC"));
    if (code != 0) {
      request.error.SetLocal("REQUEST", request_error::kCommandFailed,
                             ServerTextWithoutSecrets(request.server));
      result = false;
    }
    if (batch_code != 0) command.error = batch_error;
    if (code != 0) continue;
    if (IsObjectGet(command)) {
      if (!ReceiveObject(request, command, part)) result = false;
    } else if (count == 1 && output.out != nullptr && result) {
      // Only a command that succeeded hands back a text: a failed batch delivers nothing.
      std::optional<std::string> text;
      if (!TextResult(part, &text)) {
        request.error.SetLocal("REQUEST", request_error::kNetwork,
                               ServerTextWithoutSecrets(request.server));
        request.error.detail = "the text result cannot be read back ";
        request.error.detail += part.bodyFile.empty() ? std::string("into memory")
                                                      : "from its temporary file " + part.bodyFile;
        result = false;
      } else if (text) {
        request.WriteResult(command, *text, output);
      } else {
        const std::string& variable = command.Get("TZ_VAR");
        request.variables.SetOne(variable.empty() ? std::string_view("TZ_RESULT") : variable, "");
      }
    }
  }

  return result;
}

bool SendCommands(TzRequest& request, bool stopOnError, const TzOutput& output) {
  request.error.SetLocal("", 0, "");
  TzClient& client = TheClient();
  const TzConnectionTarget target = ReadConnectionTarget(request.server, request.ssl);

  // Nothing that would break the message's lines leaves the client: the batch is refused whole
  // and its commands stay unsent.
  const std::string unsendable = UnsendableText(request, client, target);
  if (!unsendable.empty()) {
    request.error.SetLocal("REQUEST", request_error::kBadParameter,
                           unsendable + ":Cannot be sent in a message header");
    return false;
  }

  TzHttpConnection* link = ConnectionForRequest(client.connections, request, target);
  if (link == nullptr) {
    request.error.SetLocal("REQUEST", request_error::kNoConnection, target.connectHost());
    return false;
  }
  link->response.Reset();
  link->request.Reset();
  TzHttpProtocol& message = link->request;
  BuildHead(message, request, client, target, stopOnError);

  const auto& commands = request.commandBuffer();
  for (const auto& command : commands) {
    command->error.SetLocal("REQUEST", request_error::kNotExecuted, "");
    TzData* part = message.AddPart();
    part->firstLine = "\r\n--" + std::string(kBoundary);
    part->headers["Tz_Service"] = command->service;
    part->headers["Tz_Class"] = command->className;
    part->headers["Tz_Command"] = command->command;
    part->headers["Tz_In_Container"] = command->inContainer;
    part->headers["Tz_Out_Container"] = command->outContainer;
    part->headers["Tz_Language"] = command->language;
    part->headers["Content-Type"] = "tamzo/command";
    for (const auto& [name, value] : command->params) part->headers[name] = value;
    if (IsObjectSend(*command) && !AttachObject(request, *command, *part)) {
      message.Reset();
      ReleaseAfterExchange(request);
      return false;
    }
  }
  message.AddPart()->firstLine = "\r\n--" + std::string(kBoundary) + "--";
  message.SetHeader("Content-Length", std::to_string(message.ContentLength()));

  std::string error_text;
  // The reply never needs more parts than the head, the batch part and one per command.
  link->response.maxParts = commands.size() + 2;
  TzStatus rc = TzStatus::kOk;
  {
    const PartBodyChoice choice(link->response, request);
    rc =
        link->Exchange(true, request.maxMessageSize, request.tempDir, error_text, &request.control);
  }
  message.Reset();
  TzHttpProtocol& reply = link->response;
  if (rc != TzStatus::kOk) {
    reply.Reset();
    SetExchangeFailure(request.error, rc, target, request.server, error_text,
                       request.control.stopReason());
    ReleaseAfterExchange(request);
    return false;
  }

  // A reply that does not fit the commands sent is refused, and so is the connection it came
  // on: what follows there cannot be trusted to answer the next request.
  if (!ReplyFitsCommands(reply, commands)) link->Abandon();
  bool result = false;
  try {
    result = ApplyCommandReply(request, reply, output);
  } catch (const std::bad_alloc&) {
    request.error.SetLocal("REQUEST", request_error::kNetwork,
                           ServerTextWithoutSecrets(request.server));
    request.error.detail = "out of memory";
  }
  reply.Reset();
  ReleaseAfterExchange(request);
  return result;
}
