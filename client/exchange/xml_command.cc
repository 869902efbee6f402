// REQUEST:XML_COMMAND: the document of the file object XMLIN goes as the body of one POST to
// /TZS?XMLCOMMAND, /TZS?SOAPCOMMAND or <application>/<service>/TZS?WEBS, with the session id or
// the credentials in the query; the body of the answer goes into the file object XMLOUT.
#include "exchange/xml_command.h"

#include <cstdio>

#include "base/file_util.h"
#include "base/server_text.h"
#include "base/text.h"
#include "core/client.h"
#include "core/error.h"
#include "core/request.h"
#include "exchange/exchange_failure.h"
#include "exchange/received_body.h"
#include "exchange/request_connection.h"
#include "objects/local_container.h"
#include "objects/local_object.h"
#include "objects/object_command_util.h"
#include "transport/connection.h"

namespace {

// Uppercase hex digits, indexed by each half of a byte.
constexpr char kHex[] = "0123456789ABCDEF";

// Writes one byte as a percent sign and two hex digits. For 0x0A the high half 0 and the low half
// 10 give "%0A".
void AppendPercent(std::string& out, unsigned char c) {
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

// Caller-given pieces of the request target (COMMAND, OPERATION, the application and service
// names) keep their query syntax, but a blank, a line break or another control byte would end
// the request line or start a header of the caller's making, so those are percent-encoded.
std::string EscapeTargetText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // A blank (0x20), each control byte below it and each byte from 0x7F up is encoded. Every
    // other byte passes through, including '?', '&' and '='.
    if (c <= 0x20 || c >= 0x7F) {
      AppendPercent(out, c);
    } else {
      out += ch;
    }
  }
  return out;
}

// A header value of the caller's: line breaks would start headers of its own making.
std::string HeaderValue(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return out;
}

// Writes bytes over a file object's file.
bool ReplaceFileContent(const std::string& path, const std::string& bytes) {
  // An empty path fails before any file is opened. An empty body still truncates the file to
  // nothing.
  if (path.empty()) return false;
  TzFilePtr file(OpenFileShared(path, "wb"));
  if (!file) return false;
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
    return false;
  }
  // Once fwrite has taken every byte, the result of closing the file decides success.
  return CloseWrittenFile(file);
}

// Fits XmlCommand to the shape of the local command table's handlers. The output argument is not
// used.
bool XmlCommandHandler(TzRequest& request, TzServerCommand& command, const TzOutput&) {
  return XmlCommand(request, command);
}

constexpr TzLocalCommand kXmlCommands[] = {
    {"REQUEST", "XML_COMMAND", XmlCommandHandler, false},
};

}  // namespace

std::span<const TzLocalCommand> XmlCommands() { return kXmlCommands; }

std::string EscapeQueryValue(std::string_view value) {
  // EscapeText runs first. Of its result, only blanks, '+' and bytes from 0x7F up are then
  // percent-encoded, so a literal '+' does not take its form-encoded meaning of a blank.
  std::string escaped(value);
  EscapeText(escaped, true);
  std::string out;
  out.reserve(escaped.size());
  for (char ch : escaped) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == ' ' || c == '+' || c >= 0x7F) {
      AppendPercent(out, c);
    } else {
      out += ch;
    }
  }
  return out;
}

TzConnectionTarget ReadXmlConnectionTarget(std::string_view server, bool ssl) {
  // Proxy credentials are looked for only after the host offset, between the first '(' there and
  // the next ')'.
  const std::string text = Normalized(server);
  const TzServerTextPieces pieces = SplitServerText(text);
  const size_t open = text.find('(', pieces.hostOffset);
  if (open == std::string::npos) return ReadConnectionTarget(text, ssl);
  const size_t close = text.find(')', open);
  const std::string credentials =
      text.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
  // The credentials are cut out of the text before it is read, so "a(u;p)b" is read as "ab".
  // Without a closing parenthesis, everything from '(' on counts as credentials.
  std::string rest = text.substr(0, open);
  if (close != std::string::npos) rest += text.substr(close + 1);
  TzConnectionTarget target = ReadConnectionTarget(rest, ssl);
  const size_t semicolon = credentials.find(';');
  target.proxyUser.assign(TrimBlanksView(std::string_view(credentials).substr(0, semicolon)));
  // The password is cleared first, so credentials without a semicolon leave no password. User and
  // password are each trimmed, so "( u ; p )" gives "u" and "p".
  target.proxyPassword.clear();
  if (semicolon != std::string::npos) {
    target.proxyPassword.assign(
        TrimBlanksView(std::string_view(credentials).substr(semicolon + 1)));
  }
  return target;
}

bool XmlCommand(TzRequest& request, TzServerCommand& command) {
  // Clears any error left by an earlier command, so a success returns with none.
  request.error.SetLocal("", 0, "");
  const TzConnectionTarget target = ReadXmlConnectionTarget(request.server, request.ssl);
  TzHttpConnectionList& pool = TheClient().connections;
  TzHttpConnection* c = ConnectionForRequest(pool, request, target);
  if (c == nullptr) {
    request.error.SetLocal("REQUEST", request_error::kNoConnection,
                           ServerTextWithoutSecrets(request.server));
    return false;
  }
  // With Autoclose the connection goes back to the pool after every exchange.
  auto release = [&request] { ReleaseAfterExchange(request); };
  // Both messages are emptied, so nothing from an earlier exchange on a reused connection goes
  // into this one.
  c->response.Reset();
  c->request.Reset();

  // The request line.
  const bool soap = NormalizedUpper(command.Get("SOAP")) == "YES";
  const bool webs = NormalizedUpper(command.Get("WEBS")) == "YES";
  const std::string host_port = JoinHostPort(target.serverHost, target.serverPort);
  std::string path;
  if (webs) {
    std::string service = Normalized(command.Get("WEBSERVICE"), true);
    ToLowerText(service);
    // A missing service and a missing application both fall back to "tzdef". The application
    // default is written into the request and stays there for later commands.
    if (service.empty()) service = "tzdef";
    if (request.application.empty()) request.application = "tzdef";
    path = EscapeTargetText(request.application) + "/" + EscapeTargetText(service) + "/TZS?WEBS";
    const std::string& operation = command.Get("OPERATION");
    if (!operation.empty()) path += "&Operation=" + EscapeTargetText(operation);
  } else {
    path = soap ? "/TZS?SOAPCOMMAND" : "/TZS?XMLCOMMAND";
  }
  std::string prefix;
  // Through a proxy, the request line carries an absolute URI: the scheme and host:port go in
  // front of the path.
  if (target.proxied) {
    prefix = (request.ssl ? "https://" : "http://") + host_port;
    // An absolute URI needs the slash that the web-service path does without.
    if (path[0] != '/') prefix += '/';
  }
  // The caller's COMMAND text comes straight after the path, before the session or credential
  // fields.
  std::string query = EscapeTargetText(command.Get("COMMAND"));
  auto field = [&query](const char* name, std::string_view value) {
    query += name;
    query += EscapeQueryValue(value);
  };
  // Once a session id is known, it replaces the credentials entirely. Only without one do the
  // user, password, application and optional session settings go into the query.
  if (!request.sessionId.empty()) {
    field("&TZ_SESSION_ID=", request.sessionId);
  } else {
    field("&TZ_USER=", request.user);
    field("&TZ_PASSWORD=", request.password);
    if (request.newPasswordGiven) field("&TZ_NEW_PASSWORD=", request.newPassword);
    if (request.newPasswordConfirmGiven)
      field("&TZ_NEW_PASSWORD_CONFIRM=", request.newPasswordConfirm);
    field("&TZ_APPLICATION=", request.application);
    if (request.sessionTimeOut != 0) field("&TZ_TIMEOUT=", std::to_string(request.sessionTimeOut));
    if (!request.sessionOpen.empty()) field("&TZ_SESSION_OPEN=", request.sessionOpen);
    if (!request.sessionClose.empty()) field("&TZ_SESSION_CLOSE=", request.sessionClose);
  }
  // Autoclose asks the server to close the session with this exchange, whether the request sent a
  // session id or credentials.
  if (request.autoclose) query += "&TZ_CLOSE_SESSION=YES";

  TzHttpProtocol& message = c->request;
  // The single part carries the request line, and the XMLIN file is lent to it as the body below.
  TzData* head = message.AddPart();
  head->firstLine = "POST " + prefix + path + query + " HTTP/1.1";
  // Only the SOAP and web-service modes send SOAPAction, with line breaks in its value turned into
  // blanks.
  if (soap || webs) message.SetHeader("SOAPAction", HeaderValue(command.Get("SOAPACTION")));
  if (request.sso) message.SetHeader("Tz_Sso", "yes");
  message.SetHeader("Host", host_port);
  message.SetHeader("Tz_Source", "TAMZO HTTP client");
  message.SetHeader("Content-Type", "text/xml");

  // The document.
  auto object_failure = [&](int code, const char* name) {
    // Each XMLIN failure drops the half-built message and, under Autoclose, gives the connection
    // back before returning false.
    request.error.SetLocal("OBJECT", code, name);
    message.Reset();
    release();
    return false;
  };
  TzObj* in = request.container.FindObject("XMLIN");
  if (in == nullptr) return object_failure(object_error::kCannotGet, "XMLIN");
  if (in->type() != obj_type::kFile) return object_failure(object_error::kBadFileType, "XMLIN");
  // Streamed from the object's own file, whatever its size; the file stays.
  if (!head->LendFile(static_cast<TzObjFile*>(in)->path())) {
    return object_failure(object_error::kCannotGetData, "XMLIN");
  }
  // The length is read only after the file is lent, so it counts the whole XMLIN document.
  message.SetHeader("Content-Length", std::to_string(message.ContentLength()));

  // The exchange.
  std::string error_text;
  c->response.maxParts = kDefaultMaxParts;
  const TzStatus result =
      c->Exchange(true, request.maxMessageSize, request.tempDir, error_text, &request.control);
  // The sent message is emptied whatever the outcome of the exchange.
  message.Reset();
  if (result != TzStatus::kOk) {
    // On failure the half-read answer is dropped as well. The request error then names the kind of
    // failure or the stop reason, with no password in its text.
    c->response.Reset();
    SetExchangeFailure(request.error, result, target, request.server, error_text,
                       request.control.stopReason());
    release();
    return false;
  }

  // The answer, whatever its status.
  TzHttpProtocol& answer = c->response;
  // The session id is taken from any answer that carries one, even one with an error status, and
  // XMLOUT is written from such an answer too.
  if (answer.HasHeader("TZ_SESSION_ID")) request.sessionId = answer.GetHeader("TZ_SESSION_ID");
  TzObj* out = request.container.FindObject("XMLOUT");
  bool ok = true;
  // A missing or non-file XMLOUT fails the command, but the answer is still dropped and the
  // connection released below.
  if (out == nullptr || out->type() != obj_type::kFile) {
    request.error.SetLocal(
        "OBJECT", out == nullptr ? object_error::kCannotGet : object_error::kBadFileType, "XMLOUT");
    ok = false;
  } else if (!answer.parts.empty()) {
    TzData& body = *answer.parts[0];
    const std::string& out_path = static_cast<TzObjFile*>(out)->path();
    // A body held in memory is written over the file. A body held in a temporary file is moved
    // there when possible, and copied otherwise.
    const bool stored = body.bodyFile.empty() ? ReplaceFileContent(out_path, body.body)
                                              : StoreReceivedBodyFile(body, out_path);
    if (!stored) {
      // A failed store is recorded both on the command, naming the object, and on the request,
      // naming the server.
      command.error.SetLocal("OBJECT", object_error::kCannotPopulate, "XMLOUT");
      request.error.SetLocal("REQUEST", request_error::kCommandFailed,
                             ServerTextWithoutSecrets(request.server));
      ok = false;
    }
  }
  // The answer is emptied on every path that reaches it, so nothing of it stays on the connection.
  answer.Reset();
  release();
  return ok;
}
