// A stand-in for the application server's side of tzdotnet: it loads libtzdotnet.so with dlopen
// (RTLD_LOCAL, as a server does), and implements the three interfaces the bridge calls, with
// parameters from a list and an execute operation that records every command and answers from a
// table. Shared by the bridge tests and the benchmark.
#ifndef TZ_TESTS_DOTNET_FAKE_SERVER_H_
#define TZ_TESTS_DOTNET_FAKE_SERVER_H_

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tz_dotnet.h"

namespace tzfake {

// Run treats this exact text as a request for the last result instead of passing it to the server;
// the bridge sends it when a result did not fit its buffer.
inline constexpr char kFetchLastOutput[] = "TZ_CMD=|COMMAND:GET_LAST_OUTPUT_BUFFER|";

// The exported functions, looked up in the library once per process.
struct Bridge {
  // Each pointer stays null if its export is missing, so callers check error first, as the fixture
  // does.
  int (*TzInitDotnet)(const char*) = nullptr;
  void (*TzFreeDotnet)() = nullptr;
  void (*TzDotnetUnloadDomain)(const char*, const char*) = nullptr;
  int (*TzRunDotnetClass)(const char*, TzDotnetCommand*) = nullptr;
  int (*TzsCommand)(TzServiceCommand*) = nullptr;
  int (*TzsRender)(TzRendererInt*, const char*) = nullptr;
  std::string error;  // why loading failed

  // The function-local static loads on the first call only. Later calls ignore library_path and
  // return the same result, a failure included.
  static const Bridge& Get(const char* library_path) {
    static Bridge bridge = Load(library_path);
    return bridge;
  }

 private:
  // A missing export is appended to error and leaves its pointer null, so one load reports every
  // missing name.
  template <typename F>
  static void Bind(void* lib, const char* name, F* target, std::string* error) {
    *target = reinterpret_cast<F>(dlsym(lib, name));
    if (*target == nullptr) *error += std::string("missing export ") + name + "; ";
  }
  static Bridge Load(const char* path) {
    Bridge b;
    // RTLD_NOW resolves all symbols at load, so unresolved ones fail here rather than at a first
    // call, and RTLD_LOCAL keeps the library's symbols out of the global scope. The handle is
    // never closed, so the pointers stay valid for the process.
    void* lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
      const char* why = dlerror();
      b.error = std::string("cannot load ") + path + ": " + (why ? why : "?");
      return b;
    }
    Bind(lib, "TzInitDotnet", &b.TzInitDotnet, &b.error);
    Bind(lib, "TzFreeDotnet", &b.TzFreeDotnet, &b.error);
    Bind(lib, "TzDotnetUnloadDomain", &b.TzDotnetUnloadDomain, &b.error);
    Bind(lib, "TzRunDotnetClass", &b.TzRunDotnetClass, &b.error);
    Bind(lib, "TzsCommand", &b.TzsCommand, &b.error);
    Bind(lib, "TzsRender", &b.TzsRender, &b.error);
    return b;
  }
};

// The text-return convention: full length in *needed, as much as fits NUL-terminated.
inline void Put(const std::string& text, char* buffer, int size, int* needed) {
  *needed = static_cast<int>(text.size());
  // A null buffer or a size of zero or less only reports the length.
  if (buffer == nullptr || size <= 0) return;
  // A 1024-byte text in a 1024-byte buffer copies 1023 bytes and the NUL, and *needed of 1024
  // tells the caller it was cut.
  size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

// What the server knows of the commands run by services and procedures: every command
// executed, in order, and the answers to give.
class Server {
 public:
  // Answers a command: true and a result, or false. Unknown commands succeed with "".
  using Handler = std::function<bool(const std::string& command, std::string* result)>;

  void SetHandler(Handler handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    handler_ = std::move(handler);
  }

  // Records the command and copies the handler under the lock, then calls the handler outside it,
  // so a handler may call Count or Executed without deadlock; the notify wakes WaitFor. "FAIL" is
  // recorded and fails before any handler, and with no handler the result is empty.
  bool Execute(const std::string& command, std::string* result) {
    Handler handler;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      executed_.push_back(command);
      handler = handler_;
    }
    changed_.notify_all();
    if (command == "FAIL") return false;
    if (handler) return handler(command, result);
    result->clear();
    return true;
  }

  // Clears the log and the handler, so counts taken afterwards cover only later commands.
  void Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    executed_.clear();
    handler_ = nullptr;
  }

  // Returns a copy, which stays readable while other commands run.
  std::vector<std::string> Executed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return executed_;
  }

  int Count(const std::string& command) {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(std::count(executed_.begin(), executed_.end(), command));
  }

  // Waits until the command has been executed at least once.
  void WaitFor(const std::string& command) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] {
      return std::find(executed_.begin(), executed_.end(), command) != executed_.end();
    });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> executed_;
  Handler handler_;
};

// The data both command interfaces expose.
struct CommandData {
  // Run dereferences this for every command but the fetch, so it must be set first.
  Server* server = nullptr;
  std::vector<std::pair<std::string, std::string>> parameters;
  // These defaults are what Tests.Echo reports in the bridge tests (session=S1, machine=host1,
  // user=alice).
  std::string session_id = "S1", service = "SVC", cls = "APP", command = "ECHO";
  std::string in_container = "IN", out_container = "OUT", language = "EN";
  std::string machine = "host1", user = "alice";
  // Answers GetError by name; a name not present gives "".
  std::map<std::string, std::string> errors;
  int source = kTzSourceClient;
  // Filled by the bridge.
  std::string error_text, error_class, error_info;
  int error_code = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string last_output;
  // Counts kFetchLastOutput requests, which never reach the server.
  int fetches = 0;  // last-output fetches
  // An operation by this name throws, to test the bridge's guard.
  std::string throw_in;

  // Matches the exact operation name. Only GetParameter, Execute, GetSessionId, AddHttpHeader and
  // the single-text SetError overrides call this, so SetErrorEx and the plain getters never throw.
  void MaybeThrow(const char* op) const {
    if (throw_in == op) throw std::runtime_error("server object failed");
  }
  // A linear search where the first match wins, so a later duplicate name is never found.
  const std::string* Find(const std::string& name) const {
    for (const auto& p : parameters) {
      if (p.first == name) return &p.second;
    }
    return nullptr;
  }
  void Param(const std::string& name, char* b, int s, int* n) const {
    MaybeThrow("GetParameter");
    const std::string* v = Find(name);
    Put(v ? *v : "", b, s, n);
  }
  // An out-of-range index yields an empty name with *needed 0, not an error.
  void ParamName(int index, char* b, int s, int* n) const {
    bool ok = index >= 0 && index < static_cast<int>(parameters.size());
    Put(ok ? parameters[index].first : "", b, s, n);
  }
  void Error(const std::string& name, char* b, int s, int* n) const {
    auto it = errors.find(name);
    Put(it == errors.end() ? "" : it->second, b, s, n);
  }
  // A fetch returns last_output without reaching the server, so it is not recorded. Any other text
  // is executed, and its result, or "" on failure, becomes last_output. A 5000-byte result in a
  // 1024-byte buffer copies 1023 bytes with *needed 5000; a fetch with room enough then returns
  // all 5000.
  bool Run(const char* text, char* b, int s, int* n) {
    MaybeThrow("Execute");
    std::string cmd = text;
    if (cmd == kFetchLastOutput) {
      ++fetches;
      Put(last_output, b, s, n);
      return true;
    }
    std::string result;
    bool ok = server->Execute(cmd, &result);
    last_output = ok ? result : "";
    Put(last_output, b, s, n);
    return ok;
  }
};

// The bridge sees only the TzServiceCommand side; the data behind it comes from CommandData.
class ServiceCommand : public TzServiceCommand, public CommandData {
 public:
  virtual ~ServiceCommand() = default;
  void SetError(const char* text, int code, const char* info) override {
    MaybeThrow("SetError");
    error_text = text;
    error_code = code;
    error_info = info;
  }
  bool Execute(const char* c, char* b, int s, int* n) override { return Run(c, b, s, n); }
  void GetSessionId(char* b, int s, int* n) override {
    MaybeThrow("GetSessionId");
    Put(session_id, b, s, n);
  }
  void GetClass(char* b, int s, int* n) override { Put(cls, b, s, n); }
  void GetCommand(char* b, int s, int* n) override { Put(command, b, s, n); }
  void GetInContainer(char* b, int s, int* n) override { Put(in_container, b, s, n); }
  void GetOutContainer(char* b, int s, int* n) override { Put(out_container, b, s, n); }
  void GetLanguage(char* b, int s, int* n) override { Put(language, b, s, n); }
  void GetMachineName(char* b, int s, int* n) override { Put(machine, b, s, n); }
  void GetMachineUser(char* b, int s, int* n) override { Put(user, b, s, n); }
  void GetError(const char* name, char* b, int s, int* n) override { Error(name, b, s, n); }
  int GetNumParameters() override { return static_cast<int>(parameters.size()); }
  int GetSource() override { return source; }
  bool ParameterExists(const char* name) override { return Find(name) != nullptr; }
  void GetParameter(const char* name, char* b, int s, int* n) override { Param(name, b, s, n); }
  void GetParameterName(int i, char* b, int s, int* n) override { ParamName(i, b, s, n); }
  void AddHttpHeader(const char* name, const char* value) override {
    MaybeThrow("AddHttpHeader");
    headers.emplace_back(name, value);
  }
  // A null class or command matches any, while the source must match exactly.
  bool IsCommand(const char* c, const char* command_name, int src) override {
    return (c == nullptr || cls == c) && (command_name == nullptr || command == command_name) &&
           src == source;
  }
};

// The procedure interface adds GetService and SetErrorEx and has no machine, user or header
// operations.
class DotnetCommand : public TzDotnetCommand, public CommandData {
 public:
  virtual ~DotnetCommand() = default;
  void SetError(const char* text) override {
    MaybeThrow("SetError");
    error_text = text;
  }
  void SetErrorEx(const char* text, const char* c, int code, const char* info) override {
    error_text = text;
    error_class = c;
    error_code = code;
    error_info = info;
  }
  bool Execute(const char* c, char* b, int s, int* n) override { return Run(c, b, s, n); }
  void GetSessionId(char* b, int s, int* n) override {
    MaybeThrow("GetSessionId");
    Put(session_id, b, s, n);
  }
  void GetService(char* b, int s, int* n) override { Put(service, b, s, n); }
  void GetClass(char* b, int s, int* n) override { Put(cls, b, s, n); }
  void GetCommand(char* b, int s, int* n) override { Put(command, b, s, n); }
  void GetInContainer(char* b, int s, int* n) override { Put(in_container, b, s, n); }
  void GetOutContainer(char* b, int s, int* n) override { Put(out_container, b, s, n); }
  void GetLanguage(char* b, int s, int* n) override { Put(language, b, s, n); }
  void GetError(const char* name, char* b, int s, int* n) override { Error(name, b, s, n); }
  int GetNumParameters() override { return static_cast<int>(parameters.size()); }
  int GetSource() override { return source; }
  bool ParameterExists(const char* name) override { return Find(name) != nullptr; }
  void GetParameter(const char* name, char* b, int s, int* n) override { Param(name, b, s, n); }
  void GetParameterName(int i, char* b, int s, int* n) override { ParamName(i, b, s, n); }
};

// Serves TzsRender with fixed input and records what the bridge writes back.
class Renderer : public TzRendererInt {
 public:
  virtual ~Renderer() = default;
  std::string input = "name=value", encoding = "utf-8", page = "index", session = "S1",
              app = "shop";
  bool null_input = false;     // a null input buffer with a non-zero length
  bool refuse_output = false;  // AllocateOutput answers null
  // Filled by the bridge.
  std::vector<std::string> errors;
  std::string content_type;
  std::vector<char> output;
  int releases = 0;

  // With null_input the buffer is null while GetInputLength still reports the input's size.
  const void* GetInputBuffer() override { return null_input ? nullptr : input.data(); }
  int GetInputLength() override { return static_cast<int>(input.size()); }
  const char* GetInputEncoding() override { return encoding.c_str(); }
  const char* GetPageName() override { return page.c_str(); }
  // Each call refills output with length zero bytes and returns its data; a negative length or
  // refuse_output gives null.
  void* AllocateOutput(int length) override {
    if (refuse_output || length < 0) return nullptr;
    output.assign(static_cast<size_t>(length), '\0');
    return output.data();
  }
  const char* GetSessionId() override { return session.c_str(); }
  const char* GetAppName() override { return app.c_str(); }
  void SetError(const char* text) override { errors.emplace_back(text); }
  void SetContentType(const char* text) override { content_type = text; }
  void ReleaseInput() override { ++releases; }
};

// Captures what is written to file descriptor 1 (the bridge's console) between Start and Stop.
class StdoutCapture {
 public:
  // Flushing first keeps earlier stdio output out of the capture. The temporary file is unlinked
  // at once, so it vanishes when closed. Pointing fd 1 at it catches writes from any code in the
  // process.
  StdoutCapture() {
    std::fflush(stdout);
    char name[] = "/tmp/tzdotnet-out-XXXXXX";
    fd_ = mkstemp(name);
    unlink(name);
    saved_ = dup(1);
    dup2(fd_, 1);
  }
  ~StdoutCapture() { Stop(); }
  // Only the first call restores fd 1 and reads the file; later calls, the destructor's included,
  // return the same text. The flush moves stdio output buffered during the capture into the file
  // before fd 1 is restored.
  std::string Stop() {
    if (saved_ >= 0) {
      std::fflush(stdout);
      dup2(saved_, 1);
      close(saved_);
      saved_ = -1;
      lseek(fd_, 0, SEEK_SET);
      char buf[4096];
      ssize_t n;
      while ((n = read(fd_, buf, sizeof buf)) > 0) text_.append(buf, static_cast<size_t>(n));
      close(fd_);
    }
    return text_;
  }

 private:
  int fd_ = -1;
  int saved_ = -1;
  std::string text_;
};

}  // namespace tzfake

#endif  // TZ_TESTS_DOTNET_FAKE_SERVER_H_
