// XML, SOAP and web-service entry points: /TZS?XMLCOMMAND, /TZS?SOAPCOMMAND and
// <application>/<service>/TZS?WEBS. Credentials or the session id come in the query; the answer
// wraps the posted document (or echoes it raw, or is generated) and names the session in a
// TZ_SESSION_ID response header.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "standin.h"

namespace standin {

namespace {

// How far into the document a leading XML declaration is looked for.
constexpr size_t kDeclarationScan = 512;

// Escapes text for a double-quoted attribute or for element content. The four markup characters
// become entities, and each CR, LF or tab becomes one blank, so "a<b\n" gives "a&lt;b ". The
// apostrophe is left as is because every attribute written here is double-quoted.
std::string Attribute(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\r': case '\n': case '\t': out += ' '; break;
      default: out += c;
    }
  }
  return out;
}

// Where the document's content starts once a leading "<?xml ...?>" declaration is skipped.
uint64_t ContentStart(const BodyPtr& document) {
  // Only the first kDeclarationScan bytes are examined, taken from memory or from the document's
  // file. A file that cannot be opened leaves head empty, so the result is 0.
  std::string head;
  if (document->file.empty()) {
    head = document->memory.substr(0, kDeclarationScan);
  } else if (std::FILE* f = std::fopen(document->file.c_str(), "rb")) {
    head.resize(kDeclarationScan);
    head.resize(std::fread(head.data(), 1, head.size(), f));
    std::fclose(f);
  }
  // A three-byte marker at the very start is stepped over before the blanks are skipped.
  size_t at = head.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  while (at < head.size() && (head[at] == ' ' || head[at] == '\r' || head[at] == '\n' ||
                              head[at] == '\t'))
    ++at;
  // The offset counts from the document's first byte. For "  <?xml version=\"1.0\"?><a/>" it is
  // 23, where "<a/>" begins. No declaration, or one not closed within the scanned bytes, gives 0,
  // and then the whole document is copied.
  if (head.compare(at, 5, "<?xml") != 0) return 0;
  size_t end = head.find("?>", at);
  return end == std::string::npos ? 0 : end + 2;
}

// Every error answer has HTTP status 500, whatever `code` is. The code and `info` go in attributes
// and `desc` goes in the element text, all escaped.
void XmlError(httplib::Response& res, int code, const std::string& info, const std::string& desc) {
  res.status = 500;
  res.set_content("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<TzError code=\"" +
                      std::to_string(code) + "\" info=\"" + Attribute(info) + "\">" +
                      Attribute(desc) + "</TzError>\n",
                  "text/xml");
}

}  // namespace

// Parses the query, finds or creates the session, and then builds the body. Each failure before
// the body is built answers through XmlError and returns at once.
void HandleXml(Server& server, const httplib::Request& req, httplib::Response& res,
               const std::string& path, const std::string& query, const BodyPtr& document) {
  // The query: the entry word, then name=value fields (URL-encoded).
  std::vector<std::pair<std::string, std::string>> fields;
  // The first bare word (one without '=') becomes the upper-cased mode, and any later bare words
  // are ignored. Names are upper-cased; values are only decoded. For example,
  // "xmlcommand&tz_user=bob&Answer=raw" gives mode "XMLCOMMAND" and the fields TZ_USER=bob and
  // ANSWER=raw.
  std::string mode;
  size_t start = 0;
  // After the last piece, `start` is set one past the end, which ends the loop. Empty pieces from
  // "&&" or a trailing '&' are skipped.
  while (start <= query.size()) {
    size_t amp = query.find('&', start);
    std::string piece = query.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
    start = amp == std::string::npos ? query.size() + 1 : amp + 1;
    if (piece.empty()) continue;
    size_t eq = piece.find('=');
    if (eq == std::string::npos) {
      if (mode.empty()) mode = Upper(UrlDecode(piece));
      continue;
    }
    fields.emplace_back(Upper(UrlDecode(piece.substr(0, eq))), UrlDecode(piece.substr(eq + 1)));
  }
  // Lookups use the upper-case name and return the first of any duplicate fields. `text` gives ""
  // for an absent field, so only `field` can tell an absent field from an empty one.
  auto field = [&](const char* name) -> const std::string* {
    for (const auto& f : fields)
      if (f.first == name) return &f.second;
    return nullptr;
  };
  auto text = [&](const char* name) { const std::string* v = field(name); return v ? *v : ""; };

  std::string web_application, web_service;
  if (mode == "WEBS") {
    // For "app/svc/TZS" the application is "app" and the service is "svc". With more slashes, as
    // in "a/b/c/TZS", the application is "a" and the service is "b/c".
    std::string p = path[0] == '/' ? path.substr(1) : path;  // the path may lack its slash
    size_t slash = p.find('/');
    if (slash == std::string::npos || p.compare(p.size() - 4, 4, "/TZS") != 0) {
      XmlError(res, kBadParameter, path, "a web-service path is application/service/TZS");
      return;
    }
    web_application = p.substr(0, slash);
    web_service = p.substr(slash + 1, p.size() - 4 - slash - 1);
  } else if (mode != "XMLCOMMAND" && mode != "SOAPCOMMAND") {
    XmlError(res, kUnknownCommand, mode, "unknown entry point");
    return;
  }

  SessionPtr session;
  // When a session id is given, no credentials are checked at all. An unknown id is an error; it
  // never leads to a new login.
  if (!text("TZ_SESSION_ID").empty()) {
    session = server.sessions.Find(text("TZ_SESSION_ID"));
    if (!session) {
      XmlError(res, kUnknownSession, text("TZ_SESSION_ID"), "no such session");
      return;
    }
  } else {
    // A blank TZ_USER logs in as "tzdef". The user table is read, and possibly changed, only while
    // users_mutex is held.
    const std::string user = Trim(text("TZ_USER")).empty() ? "tzdef" : Trim(text("TZ_USER"));
    std::string password;
    {
      std::lock_guard<std::mutex> lock(server.users_mutex);
      auto it = server.settings.users.find(user);
      if (it == server.settings.users.end() || it->second != text("TZ_PASSWORD")) {
        XmlError(res, kLoginFailed, user, "unknown user or wrong password");
        return;
      }
      // TZ_NEW_PASSWORD, even an empty one, replaces the password once the old one has matched.
      // The confirmation is compared only when it is given.
      if (field("TZ_NEW_PASSWORD")) {
        if (field("TZ_NEW_PASSWORD_CONFIRM") &&
            text("TZ_NEW_PASSWORD_CONFIRM") != text("TZ_NEW_PASSWORD")) {
          XmlError(res, kPasswordChangeRefused, user,
                   "the new password and its confirmation differ");
          return;
        }
        it->second = text("TZ_NEW_PASSWORD");
        Log("password of " + user + " changed");
      }
      // After a change, the password copied here is the new one, so the session hash below is made
      // from it.
      password = it->second;
    }
    const std::string type = mode == "XMLCOMMAND" ? "XML" : mode == "SOAPCOMMAND" ? "SOAP" : "WEBS";
    session = server.sessions.Create(type, user, text("TZ_APPLICATION"),
                                     Md5HexUpper(text("TZ_APPLICATION") + text("TZ_USER") + password));
    session->open_procedure = text("TZ_SESSION_OPEN");
    session->close_procedure = text("TZ_SESSION_CLOSE");
    // atoi gives 0 for a missing or non-numeric TZ_TIMEOUT.
    session->timeout = std::atoi(text("TZ_TIMEOUT").c_str());
  }

  // Every field whose name does not start with "TZ_", as upper-case name, '=' and decoded value,
  // joined with '&'. The earlier example gives "ANSWER=raw".
  std::string command;  // the caller's own query fields, for the answer to show
  for (const auto& [name, value] : fields)
    if (name.compare(0, 3, "TZ_") != 0) command += (command.empty() ? "" : "&") + name + "=" + value;
  // The id is copied before the possible Close below, so the answer and the header can still name
  // the session.
  std::string id = session->id;
  {
    std::lock_guard<std::mutex> lock(session->mutex);
    session->Debug(1, "session " + id + ": " + mode + " " + std::to_string(document->size) +
                          " bytes");
    session->Debug(2, "  " + command);
  }
  Log("xml " + mode + " session=" + id + " bytes=" + std::to_string(document->size));

  // SLEEP delays the answer by that many milliseconds, but only for values from 1 to 3600000. Any
  // other value, including a non-number, is ignored.
  if (const std::string* sleep = field("SLEEP")) {
    long ms = std::strtol(sleep->c_str(), nullptr, 10);
    if (ms > 0 && ms <= 3600000) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
  // The session is closed before the body is built. The TZ_SESSION_ID response header is then
  // empty.
  bool close_session = Upper(text("TZ_CLOSE_SESSION")) == "YES";
  if (close_session) server.sessions.Close(id);

  ReplyBody body;
  const std::string answer = Upper(text("ANSWER"));
  // SIZE takes precedence over ANSWER=RAW. Otherwise the posted document is wrapped in TzAnswer,
  // inside a SOAP envelope for SOAPCOMMAND and WEBS. The document's own XML declaration is dropped
  // so that the answer has only one.
  if (field("SIZE")) {
    body.AddPattern(std::strtoull(text("SIZE").c_str(), nullptr, 10));
  } else if (answer == "RAW") {
    body.AddBody(document);
  } else {
    std::string open = "<TzAnswer mode=\"" + mode + "\" session=\"" + id + "\" command=\"" +
                       Attribute(command) + "\"";
    if (mode == "WEBS")
      open += " application=\"" + Attribute(web_application) + "\" service=\"" +
              Attribute(web_service) + "\" operation=\"" + Attribute(text("OPERATION")) + "\"";
    if (mode != "XMLCOMMAND")
      open += " action=\"" + Attribute(req.get_header_value("SOAPAction")) + "\"";
    open += ">";
    const bool soap = mode != "XMLCOMMAND";
    body.AddText("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    if (soap)
      body.AddText("<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                   "<soap:Body>");
    body.AddText(open);
    body.AddBody(document, ContentStart(document));
    body.AddText("</TzAnswer>");
    if (soap) body.AddText("</soap:Body></soap:Envelope>");
    body.AddText("\n");
  }
  // STATUS sets the HTTP status only within 200..599 and never to 401 or 407. For example, 404
  // stays 404, while 401, 700 or a non-number give 200.
  long status = std::strtol(text("STATUS").c_str(), nullptr, 10);
  res.status = status >= 200 && status <= 599 && status != 401 && status != 407 ? static_cast<int>(status) : 200;
  res.set_header("TZ_SESSION_ID", close_session ? "" : id);
  if (close_session) body.CloseAfter();
  body.Install(res, "text/xml");
}

}  // namespace standin
