// tzstandin: a stand-in for the application server, for the client's network tests. It listens
// on 127.0.0.1 (plain or TLS), prints its port as the first line on stdout, answers the command
// exchange, the XML/SOAP/web-service entry points and the console commands, and stops on SIGTERM.
#include <getopt.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>

#include "standin.h"

namespace standin {
namespace {

// Exit status of main when the command line is rejected. --help and --version exit with 0 instead.
constexpr int kUsageStatus = 2;
// Socket read and write limits of the HTTP side: generous, so slow tests are not cut short.
constexpr int kSocketSeconds = 60;
// Header under which the pre-routing step keeps a multipart Content-Type (see below).
const char kHiddenContentType[] = "X-Tzstandin-Content-Type";

// The option list: on stdout when asked for (--help), on stderr after a bad command line.
void Usage(FILE* out = stderr) {
  std::fprintf(
      out,
      "usage: tzstandin [options]\n"
      "  --port N               port on 127.0.0.1 (0: any; printed first on stdout)\n"
      "  --bind ADDRESS         listen on this address instead (::1 for IPv6)\n"
      "  --cert FILE --key FILE serve TLS with this certificate and key\n"
      "  --user NAME:PASSWORD   an application user (repeatable; default tzdef with\n"
      "                         an empty password)\n"
      "  --users FILE           application users, one NAME:PASSWORD a line\n"
      "  --key-constant TEXT    middle piece of the password key (default tzk)\n"
      "  --http-auth MODE       demand basic, digest or digest-sess authentication\n"
      "  --http-user NAME:PASSWORD  the account it accepts\n"
      "  --realm TEXT           authentication realm (default tzstandin)\n"
      "  --no-control-check     accept any Tz_Control for a session\n"
      "  --console-wait SECONDS how long a console waits for its reader (default 10)\n"
      "  --console-fault MODE   no-fifo: answer a handle but make no FIFO;\n"
      "                         refuse: the attach command fails\n"
      "  --temp-dir DIR         where large request bodies are spilled\n"
      "  --spill BYTES          bodies from this size on go to files (default 1048576)\n"
      "  --keep-alive N         requests per connection (default 1000)\n"
      "  --idle SECONDS         idle connection lifetime (default 30)\n"
      "  --threads N            worker threads (default 16)\n"
      "  --log FILE             log here instead of stderr\n"
      "  --scripted             answer each request with the next --reply file, raw\n"
      "  --reply FILE           a raw reply for --scripted (repeatable; the last repeats)\n"
      "  --record DIR           --scripted: store request N as DIR/request-N.bin\n"
      "  --help, --version      print this text, or the version, and exit\n"
      "See tzstandin(1) for the test commands and how to script answers.\n");
}

// Splits at the first colon, so the password may contain colons or be empty: "bob:" gives an empty
// password. ":pw", or text with no colon, is refused.
bool SplitAccount(const std::string& text, std::string& name, std::string& password) {
  size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  name = text.substr(0, colon);
  password = text.substr(colon + 1);
  return true;
}

// Adds each account line to s.users, and a later line with the same name overrides an earlier one.
// A trailing CR is dropped so CRLF files work, and blank lines and lines starting with '#' are
// skipped. One malformed line fails the whole file, but accounts read before it stay in s.users.
bool ReadUsers(const std::string& path, Settings& s) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::string name, password;
    if (!SplitAccount(line, name, password)) return false;
    s.users[name] = password;
  }
  return true;
}

// Accepts only a whole base-10 number within [low, high]. Empty text, trailing characters such as
// "12x", and out-of-range values give false.
bool ParseNumber(const char* text, long low, long high, long& out) {
  char* end = nullptr;
  out = std::strtol(text, &end, 10);
  return *text && *end == '\0' && out >= low && out <= high;
}

// False (after a message) when the command line is not usable.
bool ParseOptions(int argc, char** argv, Settings& s) {
  // Option codes start at 1000 so none can equal the '?' that getopt_long returns for an unknown
  // option, which falls to the default case.
  enum {
    kPort = 1000,
    kCert,
    kKey,
    kUser,
    kUsers,
    kKeyConstant,
    kHttpAuth,
    kHttpUser,
    kRealm,
    kNoControl,
    kConsoleWait,
    kConsoleFault,
    kTempDir,
    kSpill,
    kKeepAlive,
    kIdle,
    kThreads,
    kLogFile,
    kScripted,
    kReply,
    kRecord,
    kHelp,
    kBind,
    kVersion
  };
  static const option kOptions[] = {{"port", required_argument, nullptr, kPort},
                                    {"cert", required_argument, nullptr, kCert},
                                    {"key", required_argument, nullptr, kKey},
                                    {"user", required_argument, nullptr, kUser},
                                    {"users", required_argument, nullptr, kUsers},
                                    {"key-constant", required_argument, nullptr, kKeyConstant},
                                    {"http-auth", required_argument, nullptr, kHttpAuth},
                                    {"http-user", required_argument, nullptr, kHttpUser},
                                    {"realm", required_argument, nullptr, kRealm},
                                    {"no-control-check", no_argument, nullptr, kNoControl},
                                    {"console-wait", required_argument, nullptr, kConsoleWait},
                                    {"console-fault", required_argument, nullptr, kConsoleFault},
                                    {"temp-dir", required_argument, nullptr, kTempDir},
                                    {"spill", required_argument, nullptr, kSpill},
                                    {"keep-alive", required_argument, nullptr, kKeepAlive},
                                    {"idle", required_argument, nullptr, kIdle},
                                    {"threads", required_argument, nullptr, kThreads},
                                    {"log", required_argument, nullptr, kLogFile},
                                    {"scripted", no_argument, nullptr, kScripted},
                                    {"reply", required_argument, nullptr, kReply},
                                    {"record", required_argument, nullptr, kRecord},
                                    {"help", no_argument, nullptr, kHelp},
                                    {"bind", required_argument, nullptr, kBind},
                                    {"version", no_argument, nullptr, kVersion},
                                    {nullptr, 0, nullptr, 0}};
  long n = 0;
  std::string name, password;
  // The empty short-option string means only the long forms exist. A repeated option overrides the
  // earlier one, except --user, --users and --reply, which accumulate.
  for (int c; (c = getopt_long(argc, argv, "", kOptions, nullptr)) != -1;) {
    switch (c) {
      case kPort:
        // The comma operator prints the message and then makes the return value false.
        if (!ParseNumber(optarg, 0, 65535, n)) return std::fprintf(stderr, "bad --port\n"), false;
        s.port = static_cast<int>(n);
        break;
      case kBind:
        s.bind_address = optarg;
        break;
      case kCert:
        s.cert_file = optarg;
        break;
      case kKey:
        s.key_file = optarg;
        break;
      case kUser:
        if (!SplitAccount(optarg, name, password))
          return std::fprintf(stderr, "--user wants NAME:PASSWORD\n"), false;
        s.users[name] = password;
        break;
      case kUsers:
        if (!ReadUsers(optarg, s))
          return std::fprintf(stderr, "cannot read the users file %s\n", optarg), false;
        break;
      case kKeyConstant:
        s.key_constant = optarg;
        break;
      case kHttpAuth:
        // The mode is lower-cased before the check, so "Digest" is accepted and stored as
        // "digest".
        s.http_auth = Lower(optarg);
        if (s.http_auth != "basic" && s.http_auth != "digest" && s.http_auth != "digest-sess")
          return std::fprintf(stderr, "--http-auth is basic, digest or digest-sess\n"), false;
        break;
      case kHttpUser:
        if (!SplitAccount(optarg, s.http_user, s.http_password))
          return std::fprintf(stderr, "--http-user wants NAME:PASSWORD\n"), false;
        break;
      case kRealm:
        s.realm = optarg;
        break;
      case kNoControl:
        s.control_check = false;
        break;
      case kConsoleWait:
        if (!ParseNumber(optarg, 0, 3600, n))
          return std::fprintf(stderr, "bad --console-wait\n"), false;
        s.console_wait_seconds = static_cast<int>(n);
        break;
      case kConsoleFault:
        s.console_fault = Lower(optarg);
        if (s.console_fault != "no-fifo" && s.console_fault != "refuse")
          return std::fprintf(stderr, "--console-fault is no-fifo or refuse\n"), false;
        break;
      case kTempDir:
        s.temp_dir = optarg;
        break;
      case kSpill:
        if (!ParseNumber(optarg, 1, 0x7FFFFFFF, n))
          return std::fprintf(stderr, "bad --spill\n"), false;
        s.spill_threshold = static_cast<uint64_t>(n);
        break;
      case kKeepAlive:
        if (!ParseNumber(optarg, 1, 100000000, n))
          return std::fprintf(stderr, "bad --keep-alive\n"), false;
        s.keep_alive = static_cast<size_t>(n);
        break;
      case kIdle:
        if (!ParseNumber(optarg, 1, 3600, n)) return std::fprintf(stderr, "bad --idle\n"), false;
        s.idle_seconds = static_cast<int>(n);
        break;
      case kThreads:
        if (!ParseNumber(optarg, 1, 1024, n)) return std::fprintf(stderr, "bad --threads\n"), false;
        s.threads = static_cast<int>(n);
        break;
      case kLogFile:
        s.log_file = optarg;
        break;
      case kScripted:
        s.scripted = true;
        break;
      case kReply:
        s.reply_files.push_back(optarg);
        break;
      case kRecord:
        s.record_dir = optarg;
        break;
      // std::exit ends the process here, so this case needs no break.
      case kHelp:
        Usage(stdout);
        std::exit(0);
      case kVersion:
        std::printf("tzstandin %s\n", TZSTANDIN_VERSION);
        std::exit(0);
      default:
        Usage();
        return false;
    }
  }
  // Any leftover positional argument makes the command line unusable.
  if (optind != argc) return Usage(), false;
  if (s.cert_file.empty() != s.key_file.empty())
    return std::fprintf(stderr, "--cert and --key go together\n"), false;
  if (!s.http_auth.empty() && s.http_user.empty())
    return std::fprintf(stderr, "--http-auth needs --http-user\n"), false;
  // The default account is added only when neither --user nor --users supplied one.
  if (s.users.empty()) s.users["tzdef"] = "";
  if (s.temp_dir.empty()) {
    const char* dir = std::getenv("TMPDIR");
    // An empty TMPDIR is treated like an unset one.
    s.temp_dir = dir && *dir ? dir : "/tmp";
  }
  return true;
}

// Reads the request body and answers it through the entry point its target names.
void Serve(Server& server, const httplib::Request& req, httplib::Response& res,
           const std::function<bool(const httplib::ContentReceiver&)>& read) {
  const std::string& target = req.target;
  const size_t question = target.find('?');
  // The text before the first '?' is the path and the rest is the query. For "/TZS?tamzo&x=1",
  // path is "/TZS", query is "tamzo&x=1", and entry is "TAMZO". With no '?', substr(0, npos) keeps
  // the whole target as the path.
  std::string path = target.substr(0, question);
  // The absolute form a proxy passes on names the same path after scheme and host.
  for (const char* scheme : {"http://", "https://"}) {
    if (Lower(path).rfind(scheme, 0) == 0) {
      size_t slash = path.find('/', std::strlen(scheme));
      path = slash == std::string::npos ? "/" : path.substr(slash);
    }
  }
  const std::string query = question == std::string::npos ? "" : target.substr(question + 1);
  // Only the first query field names the entry. Entries are compared case-insensitively, but paths
  // are compared case-sensitively.
  const std::string entry = Upper(query.substr(0, query.find('&')));
  const Settings& s = server.settings;

  // The command exchange is a POST to /TZS whose first query field is TAMZO.
  if (path == "/TZS" && entry == "TAMZO") {
    // The type is read from the hidden header because the pre-routing handler in RunServer moved
    // Content-Type there before routing.
    std::string content_type = req.get_header_value(kHiddenContentType);
    std::string boundary = BoundaryOf(content_type);
    if (Lower(content_type).find("multipart/form-data") == std::string::npos || boundary.empty()) {
      // The body is drained before the refusal, so its bytes are not left on the connection ahead
      // of the next request.
      read([](const char*, size_t) { return true; });
      res.status = 400;
      res.set_content("the command exchange wants multipart/form-data with a boundary\n",
                      "text/plain");
      return;
    }
    // The spill limit and directory come from --spill and --temp-dir (or TMPDIR).
    MultipartReader reader(boundary, s.spill_threshold, s.temp_dir);
    bool ok = read([&](const char* data, size_t n) { return reader.Feed(data, n); });
    // The body is read in full before credentials are checked, so a refused request leaves nothing
    // unread. When the check fails, the method returns without changing the response any further.
    if (!CheckHttpAuth(server, req, res)) return;
    // Feed returning false stops the read early. A body that ends without its closing delimiter is
    // refused the same way.
    if (!ok || !reader.complete()) {
      Log("malformed exchange: " +
          (reader.error().empty() ? "no closing delimiter" : reader.error()));
      res.status = 400;
      res.set_content("malformed multipart body\n", "text/plain");
      return;
    }
    HandleExchange(server, req, res, reader.parts());
    return;
  }
  // The XML, SOAP and web-service entries take the raw body, whatever the path.
  if (entry == "XMLCOMMAND" || entry == "SOAPCOMMAND" || entry == "WEBS") {
    BodySink sink(s.spill_threshold, s.temp_dir);
    bool ok = read([&](const char* data, size_t n) { return sink.Append(data, n); });
    if (!CheckHttpAuth(server, req, res)) return;
    // ok is false only when the sink refused a chunk. Such a failure is answered with 500, not
    // 400.
    if (!ok) {
      res.status = 500;
      res.set_content("the document cannot be stored\n", "text/plain");
      return;
    }
    // Take hands the stored body to HandleXml together with the stripped path and the full query.
    HandleXml(server, req, res, path, query, sink.Take());
    return;
  }
  // Targets matching no entry still have their body consumed, then get 404 naming the stripped
  // path.
  read([](const char*, size_t) { return true; });
  res.status = 404;
  res.set_content("no entry point at " + path + "\n", "text/plain");
}

// Builds the plain or TLS server from the settings, binds it, prints the port, and serves until a
// stop signal. Returns 1 when the certificate or key cannot be used or the bind fails, and 0 after
// a stop.
int RunServer(Server& server) {
  const Settings& s = server.settings;
  std::unique_ptr<httplib::Server> http;
  if (!s.cert_file.empty()) {
    // TLS is chosen by --cert alone, because ParseOptions already made sure --key came with it.
    http = std::make_unique<httplib::SSLServer>(s.cert_file.c_str(), s.key_file.c_str());
  } else {
    http = std::make_unique<httplib::Server>();
  }
  // is_valid is false when the certificate or key could not be loaded.
  if (!http->is_valid()) {
    std::fprintf(stderr, "tzstandin: the TLS certificate or key cannot be used\n");
    return 1;
  }
  // Heads and bodies go out in separate writes; without this each reply waits for a delayed ACK.
  http->set_tcp_nodelay(true);
  // The per-connection request limit and idle lifetime come from --keep-alive and --idle.
  http->set_keep_alive_max_count(s.keep_alive);
  http->set_keep_alive_timeout(s.idle_seconds);
  http->set_read_timeout(kSocketSeconds);
  http->set_write_timeout(kSocketSeconds);
  // Copied into a plain int so the factory lambda captures a value, not the settings.
  const int threads = s.threads;
  // httplib calls this factory for its worker pool, which is sized by --threads.
  http->new_task_queue = [threads] {
    return new httplib::ThreadPool(static_cast<size_t>(threads));
  };

  // httplib parses multipart bodies itself whenever the Content-Type says multipart, and its
  // parser wants form fields; the exchange reads its own parts, so the type is moved aside.
  http->set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
    // The handler receives the request as const. The cast lets the header be renamed before
    // httplib looks at the type.
    auto& headers = const_cast<httplib::Request&>(req).headers;
    auto it = headers.find("Content-Type");
    if (it != headers.end()) {
      std::string value = it->second;
      headers.erase("Content-Type");
      headers.emplace(kHiddenContentType, value);
    }
    // Unhandled lets routing go on to the POST handlers below.
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // Streaming form: Serve pulls the body through httplib's ContentReader chunk by chunk.
  http->Post(".*", [&server](const httplib::Request& req, httplib::Response& res,
                             const httplib::ContentReader& reader) {
    Serve(server, req, res,
          [&reader](const httplib::ContentReceiver& receiver) { return reader(receiver); });
  });
  // Buffered form: the body is already in req.body and reaches the receiver in a single call.
  http->Post(".*", [&server](const httplib::Request& req, httplib::Response& res) {
    Serve(server, req, res, [&req](const httplib::ContentReceiver& receiver) {
      return receiver(req.body.data(), req.body.size());
    });
  });
  // Gives tests a plain-text listing of the current sessions.
  http->Get("/standin/sessions", [&server](const httplib::Request&, httplib::Response& res) {
    res.set_content(server.sessions.List(), "text/plain");
  });
  // An exception escaping any handler becomes a logged 500 reply. Exceptions not derived from
  // std::exception are logged as "unknown".
  http->set_exception_handler(
      [](const httplib::Request& req, httplib::Response& res, std::exception_ptr error) {
        std::string what = "unknown";
        try {
          std::rethrow_exception(error);
        } catch (const std::exception& e) {
          what = e.what();
        } catch (...) {
        }
        Log("exception while answering " + req.target + ": " + what);
        res.status = 500;
        res.set_content("internal error\n", "text/plain");
      });

  int port = s.port;
  const char* address = s.bind_address.c_str();
  // Port 0 lets the system choose. bind_to_any_port returns the chosen port, or a value not above
  // zero on failure.
  if (port == 0) {
    port = http->bind_to_any_port(address);
    if (port <= 0) {
      std::fprintf(stderr, "tzstandin: cannot listen on %s\n", address);
      return 1;
    }
  } else if (!http->bind_to_port(address, port)) {
    std::fprintf(stderr, "tzstandin: cannot listen on %s port %d\n", address, port);
    return 1;
  }
  // Flushed at once because stdout to a pipe is block-buffered, and a test waiting for this first
  // line would otherwise stall.
  std::printf("%d\n", port);
  std::fflush(stdout);
  Log(std::string("listening on ") + s.bind_address + " port " + std::to_string(port) +
      (s.cert_file.empty() ? "" : " (TLS)"));

  // This is the same set that main blocked before any thread existed, so only this sigwait
  // receives these signals.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  std::atomic<bool> listen_ended{false};
  std::thread stopper([&http, &listen_ended, stop_signals] {
    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    // A stop before the server runs would be lost (the listen that follows would never end):
    // wait until it runs, or until listening has ended on its own.
    while (!listen_ended.load() && !http->is_running()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // stop makes listen_after_bind return on the main thread.
    http->stop();
  });
  // Blocks until the stopper calls stop, or until listening fails.
  http->listen_after_bind();
  listen_ended.store(true);
  // SIGTERM is blocked in every thread, so the signal sent here stays pending until the stopper's
  // sigwait takes it. Because listen_ended is already true, the stopper then skips its wait loop.
  pthread_kill(stopper.native_handle(), SIGTERM);  // wakes the stopper when listening failed
  stopper.join();
  // Sessions are closed only after the HTTP server has stopped taking requests.
  server.sessions.CloseAll();
  Log("stopped");
  return 0;
}

}  // namespace
}  // namespace standin

// The mask is set before any thread exists, so every thread created later, including the pool
// workers and stoppers, inherits it.
int main(int argc, char** argv) {
  using namespace standin;
  // Stop signals are taken by one thread with sigwait; every other thread inherits the mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);  // a reader that goes away must not end the server

  auto server = std::make_unique<Server>();
  // A bad command line ends with status 2 before the log is opened, so its messages go to stderr.
  if (!ParseOptions(argc, argv, server->settings)) return kUsageStatus;
  OpenLog(server->settings.log_file);
  // --scripted hands only the settings to the raw-socket loop. The HTTP server and its sessions
  // are never started in that mode.
  if (server->settings.scripted) return RunScripted(server->settings);
  return RunServer(*server);
}
