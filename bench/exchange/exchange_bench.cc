// Single server commands per second through TzCommand against the stand-in server, beside
// libcurl posting the same request bytes to the same server in the same run. Argument: the
// number of commands (default 5000). The stand-in is started from the build tree
// (tools/standin/tzstandin next to this program's folder) on 127.0.0.1 and stopped at the end.
#include <curl/curl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/md5.h"
#include "base/text.h"
#include "tzc.h"

extern char** environ;

namespace {

size_t Discard(char*, size_t size, size_t n, void*) { return size * n; }

}  // namespace

int main(int argc, char** argv) {
  const long n = argc > 1 ? std::atol(argv[1]) : 5000;
  const std::filesystem::path self = std::filesystem::canonical("/proc/self/exe");
  const std::string standin =
      (self.parent_path().parent_path().parent_path() / "tools" / "standin" / "tzstandin").string();
  int fds[2];
  if (pipe(fds) != 0) return 1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<std::string> args = {standin, "--port", "0", "--log", "/dev/null", "--idle", "1"};
  std::vector<char*> argv_list;
  for (std::string& a : args) argv_list.push_back(a.data());
  argv_list.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, standin.c_str(), &actions, nullptr, argv_list.data(), environ) != 0) {
    std::fprintf(stderr, "cannot start %s\n", standin.c_str());
    return 1;
  }
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string line;
  for (char c; read(fds[0], &c, 1) == 1 && c != '\n';) line += c;
  close(fds[0]);
  const std::string port = line;
  using Clock = std::chrono::steady_clock;

  const TzHandle h = TzOpenRequest(("Server=|127.0.0.1:" + port + "|").c_str());
  char out[256];
  int written = 0;
  TzCommand(h, "TZ_CMD=|SYSTEM:MISC:NOP|", out, sizeof out, &written);  // logs in
  TzCommand(h, "TZ_CMD=|LOCAL:REQUEST:GET_SESSION_ID|", out, sizeof out, &written);
  const std::string session = out;
  long ok = 0;
  auto start = Clock::now();
  for (long i = 0; i < n; ++i)
    ok += TzCommand(h, "TZ_CMD=|SYSTEM:MISC:NOP|", out, sizeof out, &written) == 1;
  const double ours = std::chrono::duration<double>(Clock::now() - start).count();
  TzCloseRequest(h);

  // The same message: the session's head and one NOP part.
  const std::string boundary = "tamzo_multipart_separator";
  const std::string body = "\r\n--" + boundary +
                           "\r\nContent-Type: tamzo/command\r\nTZ_CMD: SYSTEM:MISC:NOP\r\n"
                           "Tz_Class: MISC\r\nTz_Command: NOP\r\nTz_In_Container: \r\n"
                           "Tz_Language: \r\nTz_Out_Container: \r\nTz_Service: SYSTEM\r\n\r\n"
                           "\r\n--" +
                           boundary + "--\r\n\r\n";
  std::string control = Md5Hex("");
  ToUpperText(control);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* curl = curl_easy_init();
  const std::string url = "http://127.0.0.1:" + port + "/TZS?Tamzo";
  curl_slist* headers = nullptr;
  for (const std::string& header :
       {"Content-Type: multipart/form-data; boundary=" + boundary, std::string("Expect:"),
        "Tz_Control: " + control, "Tz_Session_Id: " + session,
        std::string("Tz_Source: TAMZO HTTP client"), std::string("User-Agent: Tamzo")}) {
    headers = curl_slist_append(headers, header.c_str());
  }
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
  curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);
  long curl_ok = 0;
  start = Clock::now();
  for (long i = 0; i < n; ++i) curl_ok += curl_easy_perform(curl) == CURLE_OK;
  const double theirs = std::chrono::duration<double>(Clock::now() - start).count();
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  curl_global_cleanup();
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);

  std::printf("single commands: TzCommand %.0f/s (%ld ok), libcurl %.0f/s (%ld ok), ratio %.2f\n",
              static_cast<double>(n) / ours, ok, static_cast<double>(n) / theirs, curl_ok,
              theirs / ours);
  return ok == n && curl_ok == n ? 0 : 1;
}
