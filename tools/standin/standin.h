// tzstandin: the stand-in application server that the client's network tests talk to. This
// header holds what its pieces share: the settings from the command line, message bodies kept
// in memory or in temporary files, the reply writer and the session store.
#ifndef TZ_TOOLS_STANDIN_STANDIN_H_
#define TZ_TOOLS_STANDIN_STANDIN_H_

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace standin {

// Everything the command line sets.
struct Settings {
  int port = 0;
  std::string bind_address = "127.0.0.1";    // a loopback address: 127.0.0.1 or ::1
  std::string cert_file, key_file;           // both set: TLS
  std::map<std::string, std::string> users;  // application user -> password
  std::string key_constant = "tzk";          // middle piece of the password key
  std::string http_auth;                     // "", "basic", "digest", "digest-sess"
  std::string http_user, http_password;      // the account HTTP authentication wants
  std::string realm = "tzstandin";
  bool control_check = true;            // Tz_Control must match the session
  int console_wait_seconds = 10;        // how long a console FIFO waits for tzd
  std::string console_fault;            // "", "no-fifo" or "refuse"
  std::string temp_dir;                 // spilled bodies; FIFOs use $TMPDIR
  uint64_t spill_threshold = 1u << 20;  // bodies at least this big go to files
  size_t keep_alive = 1000;             // requests per connection
  int idle_seconds = 30;                // idle keep-alive connection lifetime
  int threads = 16;
  bool scripted = false;  // raw replies from files
  std::vector<std::string> reply_files;
  std::string record_dir;  // raw request bytes (scripted mode)
  std::string log_file;
};

// The stand-in's own error codes (the client only carries them through).
enum ErrorCode : int {
  kLoginFailed = 1001,
  kUnknownSession = 1002,
  kControlMismatch = 1003,
  kPasswordChangeRefused = 1004,
  kSsoUnsupported = 1005,
  kUnknownCommand = 2001,
  kObjectNotFound = 2002,
  kNotExecuted = 2003,
  kBadParameter = 2004,
  kProcedureFailed = 2005,
};

// One line per event to the log (stderr unless --log names a file). Never given a secret.
void Log(const std::string& line);
void OpenLog(const std::string& path);

std::string Upper(std::string_view text);
std::string Lower(std::string_view text);
std::string Trim(std::string_view text);
// A header value must stay on one line: CR and LF become blanks.
std::string OneLine(std::string_view text);
// Object names ignore case, blanks, '/', '\' and '.', as the client's names do.
std::string ObjectKey(std::string_view name);
// Query text decoding: '+' is a blank, '%' and two hexadecimal digits a byte.
std::string UrlDecode(std::string_view text);
std::string Md5HexUpper(std::string_view text);
// Bytes of the generated pattern used for large test data: 'a' to 'z' repeated, from `offset`.
void FillPattern(char* out, size_t n, uint64_t offset);

// A message body in memory or in a file (a temporary file is deleted with the body).
struct Body {
  std::string memory;
  std::string file;
  uint64_t size = 0;
  bool owns_file = false;
  Body() = default;
  Body(const Body&) = delete;
  Body& operator=(const Body&) = delete;
  ~Body();
  // Reads the whole body into memory (small bodies only).
  [[nodiscard]] bool ReadAll(std::string& out) const;
};
using BodyPtr = std::shared_ptr<Body>;

// Creates an empty temporary file in `dir`; its path, or "" on failure.
std::string MakeTempFile(const std::string& dir);

// Collects a body as it arrives, moving to a temporary file once it reaches the threshold.
class BodySink {
 public:
  BodySink(uint64_t threshold, std::string dir);
  ~BodySink();
  [[nodiscard]] bool Append(const char* data, size_t n);
  // Hands over the body; the sink is empty afterwards.
  BodyPtr Take();

 private:
  uint64_t threshold_;
  std::string dir_;
  BodyPtr body_;
  std::FILE* file_ = nullptr;
};

// The bytes of a reply body: texts, file ranges and generated pattern bytes, sent in order.
struct Segment {
  enum Kind { kText, kFile, kPattern } kind = kText;
  std::string text;
  BodyPtr body;         // kFile: keeps the file alive while it is sent
  uint64_t offset = 0;  // kFile: where to start in the file
  uint64_t size = 0;    // kFile, kPattern
};

class ReplyBody {
 public:
  void AddText(std::string text);
  void AddBody(const BodyPtr& body, uint64_t offset = 0);
  void AddPattern(uint64_t size);
  uint64_t size() const { return size_; }
  // Stops the body after `bytes` bytes and drops the connection there.
  void CutAt(uint64_t bytes) { cut_ = bytes; }
  // Drops the connection once the whole body is out (httplib keeps it otherwise).
  void CloseAfter() { close_after_ = true; }
  // Hands the body to httplib as a streamed content provider.
  void Install(httplib::Response& res, const std::string& content_type);

 private:
  std::vector<Segment> segments_;
  uint64_t size_ = 0;
  uint64_t cut_ = UINT64_MAX;
  bool close_after_ = false;
};

// One part of a received multipart message.
struct RequestPart {
  std::vector<std::pair<std::string, std::string>> headers;  // names and values as sent
  BodyPtr body;
  // The value of the header whose name equals `name` without regard to case; "" when absent.
  std::string Get(std::string_view name) const;
  bool Has(std::string_view name) const;
};

// Reads a multipart body as it arrives: delimiter lines, header lines up to a blank line, then
// Content-Length bytes of body (none without that header), up to the closing delimiter.
class MultipartReader {
 public:
  MultipartReader(std::string boundary, uint64_t spill_threshold, std::string temp_dir);
  [[nodiscard]] bool Feed(const char* data, size_t n);
  bool complete() const { return state_ == State::kDone; }
  const std::string& error() const { return error_; }
  std::vector<RequestPart>& parts() { return parts_; }

 private:
  enum class State { kSeekDelimiter, kHeaders, kBody, kDone };
  bool TakeLine(std::string& line);
  bool Fail(std::string why);

  std::string delimiter_;
  uint64_t spill_threshold_;
  std::string temp_dir_;
  State state_ = State::kSeekDelimiter;
  std::string pending_;
  std::vector<RequestPart> parts_;
  uint64_t body_left_ = 0;
  std::unique_ptr<BodySink> sink_;
  std::string error_;
};

// The boundary named in a Content-Type value; "" when there is none.
std::string BoundaryOf(const std::string& content_type);

// Recovers a password scrambled by the client with the key rule of the exchange. `truncated`
// tells that the scrambled text lost its tail (passwords over 112 bytes): `password` then holds
// only the recovered leading 112 bytes. False when the text is not a scrambled password.
[[nodiscard]] bool UnscramblePassword(std::string_view key, std::string_view scrambled,
                                      std::string& password, bool& truncated);
// Whether `scrambled` (as sent by a client) carries `expected`, under the key.
bool PasswordMatches(std::string_view key, std::string_view scrambled, const std::string& expected);

// Object images: the table file format that carries scalars, lists and tables.
struct ImageTable {
  struct Column {
    std::string name;
    bool numeric = false;
  };
  std::string name, description, primary_column;
  bool primary_case_sensitive = false;
  std::vector<Column> columns;
  std::vector<std::vector<std::vector<std::string>>> rows;  // row -> cell -> lines
};
std::string WriteTableImage(const ImageTable& table);
std::string BooleanImage(bool value);
std::string IntegerImage(int value);
std::string StringImage(const std::string& value);
std::string StringListImage(const std::vector<std::string>& items);
std::string KeyedListImage(const std::map<std::string, std::string>& entries, bool case_sensitive);

// The console of a session: a FIFO that tzd reads, fed by a writer thread of its own.
class Console {
 public:
  Console(int handle, int level, std::string path);
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;
  int handle() const { return handle_; }
  int level() const { return level_; }
  const std::string& path() const { return path_; }
  // Creates the FIFO and starts the writer, which waits up to `wait_seconds` for the reader.
  [[nodiscard]] bool Start(int wait_seconds);
  void Write(std::string text);
  void WritePattern(uint64_t size);
  // Ends the stream once everything queued has been written; the FIFO is removed. A reader that
  // has not come yet still gets the queued lines if it comes within the wait.
  void Close();
  // Closes without waiting for a reader that has not come (the server is stopping).
  void Abandon();

 private:
  void Run(int wait_seconds);
  struct Item {
    std::string text;
    uint64_t pattern = 0;
  };
  int handle_;
  int level_;
  std::string path_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Item> queue_;
  bool closing_ = false;
  bool abandoned_ = false;
  std::thread thread_;
};
using ConsolePtr = std::shared_ptr<Console>;

struct StoredObject {
  int type = 0;
  BodyPtr body;
};

struct Session {
  std::string id, type, user, application, control, open_procedure, close_procedure;
  int timeout = 0;
  std::mutex mutex;  // one batch at a time per session
  std::map<std::string, StoredObject> objects;
  std::vector<ConsolePtr> consoles;
  // Writes one debug line to every console whose level is at least `level`.
  void Debug(int level, const std::string& line);
};
using SessionPtr = std::shared_ptr<Session>;

class SessionStore {
 public:
  SessionPtr Create(const std::string& type, const std::string& user,
                    const std::string& application, const std::string& control);
  SessionPtr Find(const std::string& id);
  // Ends the session: runs its close procedure into the consoles and closes them. Takes the
  // session's lock, so the caller must not hold it.
  void Close(const std::string& id);
  void CloseAll();
  // A console for the next session of `type` ("ANY" for every type).
  void AddPending(const std::string& type, const ConsolePtr& console);
  int NextConsoleHandle() { return ++console_handles_; }
  // One line per open session: id, type, user, application, console handles.
  std::string List();

 private:
  std::mutex mutex_;
  std::map<std::string, SessionPtr> sessions_;
  std::vector<std::pair<std::string, ConsolePtr>> pending_;
  // Consoles of ended sessions finish their stream on their own; they are joined at the end.
  std::vector<ConsolePtr> retired_;
  uint64_t next_id_ = 0;
  std::atomic<int> console_handles_{0};
};

// Shared state of the running server.
struct Server {
  Settings settings;
  SessionStore sessions;
  std::mutex users_mutex;  // password changes
  std::mutex nonce_mutex;
  std::deque<std::string> nonces;  // issued Digest nonces
};

// HTTP authentication demanded by --http-auth: true when the request may go on; otherwise
// `res` holds the 401 challenge.
bool CheckHttpAuth(Server& server, const httplib::Request& req, httplib::Response& res);

// Entry points.
void HandleExchange(Server& server, const httplib::Request& req, httplib::Response& res,
                    std::vector<RequestPart>& parts);
void HandleXml(Server& server, const httplib::Request& req, httplib::Response& res,
               const std::string& path, const std::string& query, const BodyPtr& document);
// Scripted mode: raw replies from files, raw requests recorded; no httplib involved.
int RunScripted(const Settings& settings);

}  // namespace standin

#endif  // TZ_TOOLS_STANDIN_STANDIN_H_
