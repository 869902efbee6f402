// The command exchange: a multipart POST to /TZS?Tamzo with one part per command. Logs the
// caller in or finds its session, runs each command, and answers with a batch part and one part
// per command (errors, returned objects, text results), plus the fault modes tests ask for.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "standin.h"

namespace standin {

namespace {

// Delimits every part of the reply and is named in the reply's Content-Type at the end of
// HandleExchange, so the two must stay one value.
const char kReplyBoundary[] = "tzstandin_reply_boundary";
// Headers of a command part that are not parameters of the command.
const char* const kFixedHeaders[] = {"TZ_SERVICE",      "TZ_CLASS",         "TZ_COMMAND",
                                     "TZ_IN_CONTAINER", "TZ_OUT_CONTAINER", "TZ_LANGUAGE",
                                     "CONTENT-TYPE",    "CONTENT-LENGTH"};
// Size of the generated STANDIN_BIG file object when the command gives no SIZE.
constexpr uint64_t kDefaultBigSize = 1u << 20;

// Error headers of the batch or of one command; a code of 0 means no error, which is how the rest
// of the file tells success from failure.
struct ErrorFields {
  int code = 0;
  std::string service, klass, info, desc;
  // Replaces all five fields at once, so nothing of an earlier error survives.
  void Set(int c, std::string s, std::string k, std::string i, std::string d) {
    code = c;
    service = std::move(s);
    klass = std::move(k);
    info = std::move(i);
    desc = std::move(d);
  }
};

// Faults a command's FAULT parameter asks for, e.g. FAULT=|CUT:100,SLOW:50|.
struct Faults {
  // NO_SESSION_ID drops the TZ_SESSION_ID header, PART_SHORT drops the last command's reply part,
  // WRONG_SERVICE appends X to the echoed service, and DAMAGE spoils an object sent back by
  // OBJECT:GET.
  bool no_session_id = false, part_short = false, wrong_service = false, damage = false;
  // Byte offset the whole reply is cut at; UINT64_MAX means no cut, and repeated CUTs keep the
  // smallest.
  uint64_t cut = UINT64_MAX;
  // Delay in milliseconds before the reply is sent; repeated SLOWs keep the largest.
  int slow_ms = 0;
  // An HTTP status that replaces the multipart reply; 0 means none.
  int status = 0;
  // Count of empty EXTRA parts added after the command parts.
  uint64_t extra_parts = 0;
  // Added to the announced Content-Length of this command's part without adding bytes.
  uint64_t extra_length = 0;
};

// Accepts only plain decimal digits, so signs, blanks and an empty text fail and leave `value`
// untouched; strtoull saturates on overflow, so 99999999999999999999 reads as UINT64_MAX.
bool ReadNumber(const std::string& text, uint64_t& value) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  value = std::strtoull(text.c_str(), nullptr, 10);
  return true;
}

// Reads one FAULT value into `faults`; false names an unknown fault.
bool ParseFaults(const std::string& text, Faults& faults) {
  size_t start = 0;
  // `start` runs to size()+1 so the item after the last comma is visited; for that item `comma` is
  // npos, the length wraps and substr takes the rest.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    // Items are trimmed and upper-cased, so fault names match in any case.
    std::string item = Upper(Trim(text.substr(start, comma - start)));
    start = comma == std::string::npos ? text.size() + 1 : comma + 1;
    // Empty items, as in CUT:1,,SLOW:2, are skipped.
    if (item.empty()) continue;
    // The name is the text before the first colon and the argument the rest; an item without a
    // colon gets an empty argument, which ReadNumber refuses, so a bare CUT is an unknown fault.
    std::string name = item.substr(0, item.find(':'));
    std::string arg = item.find(':') == std::string::npos ? "" : item.substr(item.find(':') + 1);
    uint64_t n = 0;
    if (name == "NO_SESSION_ID") {
      faults.no_session_id = true;
    } else if (name == "PART_SHORT") {
      faults.part_short = true;
    } else if (name == "WRONG_SERVICE") {
      faults.wrong_service = true;
    } else if (name == "DAMAGE") {
      faults.damage = true;
    } else if (name == "CUT" && ReadNumber(arg, n)) {
      faults.cut = std::min(faults.cut, n);
    } else if (name == "SLOW" && ReadNumber(arg, n) && n <= 3600000) {
      // Capped at an hour, so the value fits in an int.
      faults.slow_ms = std::max(faults.slow_ms, static_cast<int>(n));
    } else if (name == "STATUS" && ReadNumber(arg, n) && n >= 100 && n <= 599) {
      // Only 100 to 599 is taken; a later STATUS replaces an earlier one.
      faults.status = static_cast<int>(n);
    } else if (name == "PARTS" && ReadNumber(arg, n) && n <= 10000000) {
      // Repeated PARTS add up.
      faults.extra_parts += n;
    } else if (name == "LENGTH" && ReadNumber(arg, n)) {
      // A later LENGTH replaces an earlier one.
      faults.extra_length = n;
    } else {
      // Fields set by earlier items stay set when a later one is refused, and HandleExchange still
      // merges them.
      return false;
    }
  }
  return true;
}

// Everything the reply part of one command needs: an error, a text result (held or generated), or
// an object (held or generated), plus that command's faults.
struct CommandReply {
  std::string service;  // echoed in TZ_SERVICE
  ErrorFields error;
  // True for a text result even when `text` stays empty, as with a generated text; the text is
  // sent only when error.code is 0.
  bool has_text = false;
  std::string text;
  uint64_t pattern_text = 0;  // a generated text result of this many bytes
  bool is_object = false;
  std::string name, type;
  BodyPtr object;
  uint64_t pattern_object = 0;  // a generated object body of this many bytes
  Faults faults;

  // Sets only the error; has_text and is_object keep their values, and the reply writer sends no
  // text for a failed command.
  void Fail(int code, const std::string& svc, const std::string& klass, const std::string& info,
            const std::string& desc) {
    error.Set(code, svc, klass, info, desc);
  }
  void Text(std::string t) {
    has_text = true;
    text = std::move(t);
  }
};

// State shared by the commands of one exchange; close_session is set by a CLOSE command and acted
// on only after every command has run.
struct Batch {
  Server& server;
  SessionPtr session;
  bool close_session = false;
};

// An in-memory body whose size is the byte count of `bytes`.
BodyPtr MemoryBody(std::string bytes) {
  auto body = std::make_shared<Body>();
  body->size = bytes.size();
  body->memory = std::move(bytes);
  return body;
}

// TMPDIR when set and non-empty, otherwise /tmp.
std::string TempDirectory() {
  const char* dir = std::getenv("TMPDIR");
  return dir && *dir ? dir : "/tmp";
}

// Objects the stand-in makes itself, found when no object of that name was sent.
bool BuiltInObject(const std::string& key, const RequestPart& part, CommandReply& r) {
  // `key` is ObjectKey of the requested name; each built-in gets a fixed TYPE string of 1 to 8 and
  // an image made when asked. False for any other key, which GetObject reports as not found.
  if (key == "standin_true") {
    r.type = "1";
    r.object = MemoryBody(BooleanImage(true));
  } else if (key == "standin_integer") {
    r.type = "2";
    r.object = MemoryBody(IntegerImage(-5));
  } else if (key == "standin_string") {
    r.type = "3";
    r.object = MemoryBody(StringImage("Hello from the stand-in"));
  } else if (key == "standin_list") {
    r.type = "4";
    r.object = MemoryBody(StringListImage({"one", "", "three"}));
  } else if (key == "standin_keyed") {
    r.type = "5";
    r.object = MemoryBody(KeyedListImage({{"ALPHA", "1"}, {"BETA", "two"}}, false));
  } else if (key == "standin_table") {
    ImageTable table;
    table.name = "People";
    table.description = "Sample people";
    table.primary_column = "Id";
    table.columns = {{"Id", true}, {"Name", false}, {"Notes", false}};
    table.rows.push_back({{"1"}, {"Ada"}, {"first line", "second line"}});
    table.rows.push_back({{"2"}, {"Brian"}, {}});
    r.type = "6";
    r.object = MemoryBody(WriteTableImage(table));
  } else if (key == "standin_file") {
    r.type = "7";
    r.object = MemoryBody("file content\r\nline 2\r\n");
  } else if (key == "standin_binary") {
    std::string bytes;
    // Every byte value 0 to 255 once, in order.
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    r.type = "8";
    r.object = MemoryBody(bytes);
  } else if (key == "standin_big") {
    // No body is kept: pattern_object makes the reply generate SIZE bytes, 1 MiB by default; a
    // SIZE that is not plain digits after trimming turns the request into not found.
    uint64_t size = kDefaultBigSize;
    if (part.Has("SIZE") && !ReadNumber(Trim(part.Get("SIZE")), size)) return false;
    r.type = "7";
    r.pattern_object = size;
  } else {
    return false;
  }
  return true;
}

// Writes start, three step and end lines to the session's debug output; a name equal to FAIL in
// any case fails with kProcedureFailed, any other answers with text such as "build done" for
// TZ_PROC=build.
void RunProcedure(Batch& b, const std::string& name, CommandReply& r) {
  Session& s = *b.session;
  s.Debug(1, "procedure " + name + " started");
  for (int step = 1; step <= 3; ++step)
    s.Debug(1, "procedure " + name + ": step " + std::to_string(step));
  if (Upper(name) == "FAIL") {
    s.Debug(1, "procedure " + name + " failed");
    r.Fail(kProcedureFailed, "SYSTEM", "PROC", name, "the procedure failed");
    return;
  }
  s.Debug(1, "procedure " + name + " ended");
  r.Text(name + " done");
}

void AttachConsole(Batch& b, const RequestPart& part, CommandReply& r) {
  uint64_t pid = 0, level = 1;
  // PID must be 1 to 0x7FFFFFFF.
  if (!ReadNumber(Trim(part.Get("PID")), pid) || pid == 0 || pid > 0x7FFFFFFF) {
    r.Fail(kBadParameter, "SESSION", "ATTACH_CONSOLE", "PID", "PID must be a process id");
    return;
  }
  std::string level_text = Trim(part.Get("LEVEL"));
  // LEVEL ends up in 1 to 1000: empty, unreadable, above 1000 or 0 all give 1.
  if (!level_text.empty() && (!ReadNumber(level_text, level) || level > 1000)) level = 1;
  if (level < 1) level = 1;
  std::string type = Upper(Trim(part.Get("TYPE")));
  // The console_fault setting: refuse fails before a handle is taken; no-fifo takes a handle and
  // answers it without making a FIFO.
  const std::string& fault = b.server.settings.console_fault;
  if (fault == "refuse") {
    r.Fail(kBadParameter, "SESSION", "ATTACH_CONSOLE", "", "consoles are refused (--console-fault)");
    return;
  }
  // The handle is taken before the FIFO is made, so a failed Start still uses one up.
  int handle = b.server.sessions.NextConsoleHandle();
  if (fault == "no-fifo") {
    r.Text(std::to_string(handle));
    return;
  }
  // For example /tmp/tz-console-4242-3 for PID 4242 and handle 3.
  std::string path = TempDirectory() + "/tz-console-" + std::to_string(pid) + "-" +
                     std::to_string(handle);
  auto console = std::make_shared<Console>(handle, static_cast<int>(level), path);
  // Start is given console_wait_seconds from the settings; its failure is reported with the path
  // as info.
  if (!console->Start(b.server.settings.console_wait_seconds)) {
    r.Fail(kBadParameter, "SESSION", "ATTACH_CONSOLE", path, "the console FIFO cannot be made");
    return;
  }
  // Without TYPE the console joins this session at once and gets a greeting line; with TYPE it
  // waits in the session list for the next session of that upper-cased type.
  if (type.empty()) {
    b.session->consoles.push_back(console);
    console->Write("[1] attached to session " + b.session->id + " (" + b.session->type + ")\n");
  } else {
    b.server.sessions.AddPending(type, console);
  }
  Log("console " + std::to_string(handle) + " at " + path + " for " +
      (type.empty() ? "session " + b.session->id : "the next " + type + " session"));
  // The answer is the handle as text, as in the no-fifo case.
  r.Text(std::to_string(handle));
}

// TYPE must read 1 to 8; an empty NAME stores under TZ_OBJ_DEFAULT_NAME, a part without a body
// stores an empty one, and a second object under the same key replaces the first. No result text
// is set, so the reply part has no body.
void StoreObject(Batch& b, RequestPart& part, CommandReply& r) {
  std::string name = Trim(part.Get("NAME"));
  uint64_t type = 0;
  if (!ReadNumber(Trim(part.Get("TYPE")), type) || type < 1 || type > 8) {
    r.Fail(kBadParameter, "SYSTEM", "OBJECT", name, "TYPE must be 1 to 8");
    return;
  }
  StoredObject stored;
  stored.type = static_cast<int>(type);
  stored.body = part.body ? part.body : MemoryBody("");
  b.session->objects[ObjectKey(name.empty() ? "TZ_OBJ_DEFAULT_NAME" : name)] = std::move(stored);
}

// Objects sent in this session are looked up first, so one sent under a built-in name hides the
// built-in; the reply echoes the trimmed NAME even when the default key was used.
void GetObject(Batch& b, const RequestPart& part, CommandReply& r) {
  std::string name = Trim(part.Get("NAME"));
  std::string key = ObjectKey(name.empty() ? "TZ_OBJ_DEFAULT_NAME" : name);
  r.is_object = true;
  r.name = name;
  auto it = b.session->objects.find(key);
  if (it != b.session->objects.end()) {
    r.type = std::to_string(it->second.type);
    r.object = it->second.body;
  } else if (!BuiltInObject(key, part, r)) {
    r.is_object = false;
    r.Fail(kObjectNotFound, "SYSTEM", "OBJECT", name, "no object of that name");
    return;
  }
  // REPLY_NAME and REPLY_TYPE change only the echoed headers, untrimmed, not the body.
  if (part.Has("REPLY_NAME")) r.name = part.Get("REPLY_NAME");
  if (part.Has("REPLY_TYPE")) r.type = part.Get("REPLY_TYPE");
  // Only held bodies can be spoiled: generated objects such as standin_big have no `object`, and a
  // failed ReadAll keeps the image whole.
  if (r.faults.damage && r.object) {
    // Half of the image, with its bytes flipped: no reader may take it.
    std::string bytes;
    if (r.object->ReadAll(bytes)) {
      bytes.resize(bytes.size() / 2);
      for (char& c : bytes) c = static_cast<char>(~c);
      r.object = MemoryBody(bytes);
    }
  }
}

// Every header except kFixedHeaders, compared upper-cased, as NAME=|value| joined by single blanks
// in the order of part.headers; headers A: 1 and B: x y give A=|1| B=|x y|. FAULT is not fixed, so
// it is echoed too.
std::string Parameters(const RequestPart& part) {
  std::string out;
  for (const auto& [name, value] : part.headers) {
    bool fixed = false;
    for (const char* f : kFixedHeaders) fixed = fixed || Upper(name) == f;
    if (fixed) continue;
    if (!out.empty()) out += ' ';
    out += name + "=|" + value + "|";
  }
  return out;
}

void RunCommand(Batch& b, RequestPart& part, CommandReply& r) {
  // The three names are trimmed and upper-cased, so test:cmd:echo selects TEST:CMD:ECHO.
  const std::string service = Upper(Trim(part.Get("TZ_SERVICE")));
  const std::string klass = Upper(Trim(part.Get("TZ_CLASS")));
  const std::string command = Upper(Trim(part.Get("TZ_COMMAND")));
  const std::string triple = service + ":" + klass + ":" + command;
  Session& s = *b.session;
  // Debug level 1 names the command, level 2 lists its headers and level 3 its resulting code.
  s.Debug(1, "session " + s.id + ": " + triple);
  for (const auto& [name, value] : part.headers) s.Debug(2, "  " + name + "=|" + value + "|");

  if (triple == "SYSTEM:MISC:NOP") {
    // NOP does nothing unless it names a procedure in TZ_PROC.
    if (part.Has("TZ_PROC")) RunProcedure(b, Trim(part.Get("TZ_PROC")), r);
  } else if (triple == "SYSTEM:OBJECT:SEND") {
    StoreObject(b, part, r);
  } else if (triple == "SYSTEM:OBJECT:GET") {
    GetObject(b, part, r);
  } else if (triple == "SESSION:SESSION:CLOSE" || triple == "SYSTEM:SESSION:CLOSE" ||
             (service == "SESSION" && klass.empty() && command == "CLOSE")) {
    // CLOSE only marks the batch; HandleExchange closes the session after the whole batch, so
    // later commands in it still run in this session. SESSION with an empty class is taken as
    // well.
    b.close_session = true;
  } else if (triple == "SYSTEM:SESSION:ATTACH_CONSOLE" ||
             (service == "SESSION" && klass.empty() && command == "ATTACH_CONSOLE")) {
    AttachConsole(b, part, r);
  } else if (triple == "TEST:CMD:ECHO") {
    r.Text(Parameters(part));
  } else if (triple == "TEST:CMD:TEXT") {
    uint64_t size = 0;
    // With SIZE the text is generated, SIZE bytes long, and `text` stays empty, so SIZE 0 sends an
    // empty text; without SIZE the TEXT value is returned as sent, untrimmed.
    if (part.Has("SIZE")) {
      if (!ReadNumber(Trim(part.Get("SIZE")), size)) {
        r.Fail(kBadParameter, "TEST", "CMD", "SIZE", "SIZE must be a byte count");
        return;
      }
      r.has_text = true;
      r.pattern_text = size;
    } else {
      r.Text(part.Get("TEXT"));
    }
  } else if (triple == "TEST:CMD:FAIL") {
    uint64_t code = 0;
    // A missing, unreadable, zero or too large CODE becomes 9999; the other error fields are sent
    // untrimmed as given.
    if (!ReadNumber(Trim(part.Get("CODE")), code) || code == 0 || code > 0x7FFFFFFF) code = 9999;
    r.Fail(static_cast<int>(code), part.Get("SERVICE"), part.Get("CLASS"), part.Get("INFO"),
           part.Get("DESC"));
  } else if (triple == "TEST:CMD:SLEEP") {
    uint64_t ms = 0;
    if (!ReadNumber(Trim(part.Get("MS")), ms) || ms > 3600000) {
      r.Fail(kBadParameter, "TEST", "CMD", "MS", "MS must be milliseconds, at most an hour");
      return;
    }
    // The sleep runs while HandleExchange holds the session's mutex, so other exchanges on this
    // session wait as well.
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    r.Text("slept " + std::to_string(ms));
  } else if (triple == "TEST:CONSOLE:WRITE") {
    uint64_t size = 0;
    // A readable SIZE writes that many generated bytes to each console attached to this session;
    // otherwise, also for an unreadable SIZE, the TEXT value and a newline. No result text is set.
    if (part.Has("SIZE") && ReadNumber(Trim(part.Get("SIZE")), size)) {
      for (const ConsolePtr& console : s.consoles) console->WritePattern(size);
    } else {
      for (const ConsolePtr& console : s.consoles) console->Write(part.Get("TEXT") + "\n");
    }
  } else if (triple == "TEST:SESSION:LIST") {
    r.Text(b.server.sessions.List());
  } else if (triple == "TEST:SESSION:NEW") {
    std::string type = Trim(part.Get("TYPE"));
    // The new session copies this one's user, application and control, so the same Tz_Control
    // passes its control check; TYPE defaults to CLIENT.
    SessionPtr other = b.server.sessions.Create(type.empty() ? "CLIENT" : type, s.user,
                                                s.application, s.control);
    r.Text(other->id);
  } else if (triple == "TEST:SESSION:END") {
    std::string id = Trim(part.Get("ID"));
    // Its own session cannot be ended here.
    if (!b.server.sessions.Find(id) || id == s.id) {
      r.Fail(kBadParameter, "TEST", "SESSION", id, "no other session of that id");
      return;
    }
    b.server.sessions.Close(id);
  } else {
    // The whole triple is sent as info, with the upper-cased service and class.
    r.Fail(kUnknownCommand, service, klass, triple, "the stand-in has no such command");
  }
  s.Debug(3, "  -> code " + std::to_string(r.error.code));
}

void AddHeader(std::string& out, const std::string& name, const std::string& value) {
  // Each header is one CRLF-terminated line, its value passed through OneLine.
  out += name + ": " + OneLine(value) + "\r\n";
}

// All five headers are written even without an error, then with TZ_ERROR_CODE: 0.
void AddErrorHeaders(std::string& out, const ErrorFields& e) {
  AddHeader(out, "TZ_ERROR_CODE", std::to_string(e.code));
  AddHeader(out, "TZ_ERROR_SERVICE", e.service);
  AddHeader(out, "TZ_ERROR_CLASS", e.klass);
  AddHeader(out, "TZ_ERROR_DESC", e.desc);
  AddHeader(out, "TZ_ERROR_INFO", e.info);
}

// Logs the caller in from the credential headers; the session, or null with `error` set.
SessionPtr Login(Server& server, const httplib::Request& req, ErrorFields& error) {
  // Tz_Sso of yes in any case is refused before any password is checked.
  if (Lower(req.get_header_value("Tz_Sso")) == "yes") {
    error.Set(kSsoUnsupported, "SYSTEM", "SESSION", "", "single sign-on is not offered here");
    return nullptr;
  }
  const std::string sent_user = req.get_header_value("Tz_User");
  const std::string application = req.get_header_value("Tz_Application");
  // A blank user logs in as tzdef.
  const std::string user = Trim(sent_user).empty() ? "tzdef" : Trim(sent_user);
  // The key, lower-cased machine name, key_constant and application joined, is what passwords are
  // checked and unscrambled with.
  const std::string key =
      Lower(req.get_header_value("Tz_Machine_Name") + server.settings.key_constant + application);
  std::string password;
  {
    // users_mutex guards the user table, which a password change below rewrites.
    std::lock_guard<std::mutex> lock(server.users_mutex);
    auto it = server.settings.users.find(user);
    if (it == server.settings.users.end() ||
        !PasswordMatches(key, req.get_header_value("Tz_Password"), it->second)) {
      error.Set(kLoginFailed, "SYSTEM", "SESSION", user, "unknown user or wrong password");
      return nullptr;
    }
    // The password before any change; it, not the new one, goes into the session's control.
    password = it->second;
    if (req.has_header("Tz_New_Password")) {
      std::string fresh, confirm;
      bool truncated = false;
      const std::string sent = req.get_header_value("Tz_New_Password");
      // An empty Tz_New_Password leaves `fresh` empty, so it sets an empty password; an unreadable
      // or truncated one refuses the login.
      if (!sent.empty() && (!UnscramblePassword(key, sent, fresh, truncated) || truncated)) {
        error.Set(kPasswordChangeRefused, "SYSTEM", "SESSION", user, "unreadable new password");
        return nullptr;
      }
      if (req.has_header("Tz_New_Password_Confirm")) {
        const std::string sent_confirm = req.get_header_value("Tz_New_Password_Confirm");
        // Without a confirm header no check is made; an empty confirm matches only an empty new
        // password.
        if (!sent_confirm.empty() &&
            (!UnscramblePassword(key, sent_confirm, confirm, truncated) || truncated))
          confirm = std::string(1, '\x01') + fresh;  // cannot match
        if (confirm != fresh) {
          error.Set(kPasswordChangeRefused, "SYSTEM", "SESSION", user,
                    "the new password and its confirmation differ");
          return nullptr;
        }
      }
      it->second = fresh;
      Log("password of " + user + " changed");
    }
  }
  SessionPtr session =
      server.sessions.Create("CLIENT", user, application, Md5HexUpper(application + sent_user + password));
  session->open_procedure = req.get_header_value("Tz_Session_Open");
  session->close_procedure = req.get_header_value("Tz_Session_Close");
  // A non-numeric Tz_TimeOut gives 0.
  session->timeout = std::atoi(req.get_header_value("Tz_TimeOut").c_str());
  return session;
}

}  // namespace

// Reads every part's FAULT, gets the session by id or by login, runs the commands under the
// session's mutex, then writes a multipart reply with a head part and one part per command.
void HandleExchange(Server& server, const httplib::Request& req, httplib::Response& res,
                    std::vector<RequestPart>& parts) {
  const size_t count = parts.size();
  std::vector<CommandReply> replies(count);
  Faults batch_faults;
  // FAULT values are read before any command runs: a bad one fails only its own command, while
  // batch-wide faults are merged here; wrong_service, damage and extra_length stay per command.
  for (size_t i = 0; i < count; ++i) {
    replies[i].service = parts[i].Get("TZ_SERVICE");
    if (parts[i].Has("FAULT") && !ParseFaults(parts[i].Get("FAULT"), replies[i].faults))
      replies[i].Fail(kBadParameter, "TEST", "FAULT", parts[i].Get("FAULT"), "unknown fault");
    const Faults& f = replies[i].faults;
    batch_faults.no_session_id |= f.no_session_id;
    batch_faults.part_short |= f.part_short;
    batch_faults.cut = std::min(batch_faults.cut, f.cut);
    batch_faults.slow_ms = std::max(batch_faults.slow_ms, f.slow_ms);
    // The last part with a STATUS wins.
    if (f.status) batch_faults.status = f.status;
    batch_faults.extra_parts += f.extra_parts;
  }

  ErrorFields batch_error;
  bool batch_failed = false;
  Batch batch{server, nullptr};
  // With a session id the caller must already have one; without, the credential headers log it in
  // and make a new session.
  const std::string sent_id = Trim(req.get_header_value("Tz_Session_Id"));
  if (!sent_id.empty()) {
    batch.session = server.sessions.Find(sent_id);
    if (!batch.session) {
      batch_error.Set(kUnknownSession, "SYSTEM", "SESSION", sent_id, "no such session");
    } else if (server.settings.control_check &&
               Upper(req.get_header_value("Tz_Control")) != batch.session->control) {
      // A console may be attached to any session by its id (the debugger's use); everything
      // else must come from the request that opened the session.
      bool attach_only = count > 0;
      // attach_only needs at least one command and every TZ_COMMAND equal to ATTACH_CONSOLE,
      // whatever its service; [ATTACH_CONSOLE] passes, [ATTACH_CONSOLE, NOP] is refused.
      for (const RequestPart& part : parts)
        attach_only = attach_only && Upper(Trim(part.Get("TZ_COMMAND"))) == "ATTACH_CONSOLE";
      if (!attach_only) {
        batch_error.Set(kControlMismatch, "SYSTEM", "SESSION", sent_id,
                        "the session control does not match");
        batch.session = nullptr;
      }
    }
  } else {
    batch.session = Login(server, req, batch_error);
    if (batch.session && !batch.session->open_procedure.empty())
      batch.session->Debug(1, "procedure " + batch.session->open_procedure + " (session open)");
  }
  // No session means the head part carries TZERROR: yes and every command is reported not
  // executed.
  if (!batch.session) batch_failed = true;

  const bool stop_on_error = Lower(req.get_header_value("Tz_Stop_On_Error")) == "yes";
  std::string session_id;
  if (batch.session) {
    // The session's mutex is held over all its commands, so batches on one session run one after
    // another.
    std::unique_lock<std::mutex> lock(batch.session->mutex);
    bool stopped = false;
    for (size_t i = 0; i < count; ++i) {
      CommandReply& r = replies[i];
      if (r.error.code != 0) {  // a bad FAULT value
      } else if (stopped) {
        r.Fail(kNotExecuted, "SYSTEM", "BATCH", "", "not executed: an earlier command failed");
      } else {
        RunCommand(batch, parts[i], r);
      }
      // With Tz_Stop_On_Error: yes, any failure, a bad FAULT included, marks every later command
      // not executed; for [ok, fail, ok] the third gets kNotExecuted.
      if (r.error.code != 0 && stop_on_error) stopped = true;
    }
    session_id = batch.session->id;
    // The lock is released before the session is closed.
    lock.unlock();
    if (batch.close_session) {
      server.sessions.Close(session_id);
      // After CLOSE the reply's TZ_SESSION_ID is empty.
      session_id.clear();
    }
  } else {
    // Each command gets kNotExecuted with the batch error's service, class and info, and its
    // description after "not executed: ".
    for (CommandReply& r : replies)
      r.Fail(kNotExecuted, batch_error.service, batch_error.klass, batch_error.info,
             "not executed: " + batch_error.desc);
  }

  // SLOW waits after the commands ran and the session's mutex was released, before any byte is
  // sent.
  if (batch_faults.slow_ms)
    std::this_thread::sleep_for(std::chrono::milliseconds(batch_faults.slow_ms));
  int failed_commands = 0;
  // Counted failures include commands not executed.
  for (const CommandReply& r : replies) failed_commands += r.error.code != 0;
  Log("exchange session=" + (session_id.empty() ? std::string("-") : session_id) +
      " user=" + (batch.session ? batch.session->user : std::string("-")) +
      " commands=" + std::to_string(count) + " failed=" + std::to_string(failed_commands) +
      (batch_error.code ? " batch_error=" + std::to_string(batch_error.code) : ""));
  // STATUS drops the whole multipart reply, so a session opened or closed by this batch goes
  // unreported.
  if (batch_faults.status) {
    res.status = batch_faults.status;
    res.set_content("fault status " + std::to_string(batch_faults.status) + "\n", "text/plain");
    return;
  }

  ReplyBody body;
  // The head part: TZ_SESSION_ID (empty after a failed login or a CLOSE), TZERROR only when the
  // batch had no session, and the batch error headers; it ends its headers and has an empty body.
  std::string head = std::string("--") + kReplyBoundary + "\r\n";
  if (!batch_faults.no_session_id) AddHeader(head, "TZ_SESSION_ID", session_id);
  if (batch_failed) AddHeader(head, "TZERROR", "yes");
  AddErrorHeaders(head, batch_error);
  head += "\r\n\r\n";
  body.AddText(std::move(head));
  // PART_SHORT drops the last command's part; with no commands there is nothing to drop.
  const size_t sent_parts = batch_faults.part_short && count > 0 ? count - 1 : count;
  for (size_t i = 0; i < sent_parts; ++i) {
    const CommandReply& r = replies[i];
    std::string h = std::string("--") + kReplyBoundary + "\r\n";
    // The service is echoed as sent, untrimmed; WRONG_SERVICE appends X.
    AddHeader(h, "TZ_SERVICE", r.faults.wrong_service ? r.service + "X" : r.service);
    AddErrorHeaders(h, r.error);
    // Objects announce their held or generated size; a text only when its command succeeded, plus
    // one for the NUL after it, so TEXT abc announces 4. Failed commands and those with no result
    // get no Content-Length and no body.
    uint64_t length = 0;
    if (r.is_object) {
      AddHeader(h, "NAME", r.name);
      AddHeader(h, "TYPE", r.type);
      length = r.object ? r.object->size : r.pattern_object;
    } else if (r.has_text && r.error.code == 0) {
      length = (r.pattern_text ? r.pattern_text : r.text.size()) + 1;  // one final byte
    }
    // LENGTH raises only the announced length: abc with LENGTH:10 announces 14 while 4 bytes
    // follow.
    if (length) AddHeader(h, "Content-Length", std::to_string(length + r.faults.extra_length));
    h += "\r\n";
    body.AddText(std::move(h));
    if (r.is_object) {
      if (r.object) body.AddBody(r.object);
      // Zero for objects with a held body, so only generated objects add bytes here; objects get
      // no final NUL.
      body.AddPattern(r.pattern_object);
    } else if (length) {
      if (r.pattern_text) {
        body.AddPattern(r.pattern_text);
      } else {
        body.AddText(r.text);
      }
      body.AddText(std::string(1, '\0'));
    }
    body.AddText("\r\n");
    // A part with LENGTH marks the body CloseAfter, as a SESSION: close request header does below.
    if (r.faults.extra_length) body.CloseAfter();
  }
  // Each extra part is a bare TZ_SERVICE: EXTRA part with an empty body, after the command parts
  // and before the closing delimiter.
  for (uint64_t i = 0; i < batch_faults.extra_parts; ++i)
    body.AddText(std::string("--") + kReplyBoundary + "\r\nTZ_SERVICE: EXTRA\r\n\r\n\r\n");
  body.AddText(std::string("--") + kReplyBoundary + "--\r\n");
  // CUT counts bytes from the start of the head part, over the whole reply.
  if (batch_faults.cut != UINT64_MAX) body.CutAt(batch_faults.cut);
  // A SESSION request header of close, in any case.
  if (Lower(req.get_header_value("SESSION")) == "close") body.CloseAfter();
  res.status = 200;
  // The Content-Type names kReplyBoundary, which delimits every part above.
  body.Install(res, std::string("multipart/form-data; boundary=") + kReplyBoundary);
}

}  // namespace standin
