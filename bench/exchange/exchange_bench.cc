// Single server commands per second through TzCommand against the stand-in server, beside
// libcurl posting the same request bytes to the same server in the same run. Argument: the
// number of commands (default 5000). The stand-in is started from the build tree
// (tools/standin/tzstandin next to this program's folder) on 127.0.0.1 and stopped at the end.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../common/curl_client.h"
#include "../common/measure.h"
#include "base/md5.h"
#include "base/text.h"
#include "standin_process.h"
#include "tzc.h"

int main(int argc, char** argv) {
  const long n = argc > 1 ? std::atol(argv[1]) : 5000;
  const tztest::StandInProcess server({"--log", "/dev/null"});
  if (!server.running()) return 1;
  using bench::Clock;

  const TzHandle h = TzOpenRequest(("Server=|" + server.hostPort() + "|").c_str());
  char out[256];
  int written = 0;
  TzCommand(h, "TZ_CMD=|SYSTEM:MISC:NOP|", out, sizeof out, &written);  // logs in
  TzCommand(h, "TZ_CMD=|LOCAL:REQUEST:GET_SESSION_ID|", out, sizeof out, &written);
  const std::string session = out;
  long ok = 0;
  auto start = Clock::now();
  for (long i = 0; i < n; ++i)
    ok += TzCommand(h, "TZ_CMD=|SYSTEM:MISC:NOP|", out, sizeof out, &written) == 1;
  const double ours = bench::SecondsSince(start);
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
  bench::CurlClient curl;
  curl.PostBytes(
      server.url("/TZS?Tamzo"),
      {"Content-Type: multipart/form-data; boundary=" + boundary, "Tz_Control: " + control,
       "Tz_Session_Id: " + session, "Tz_Source: TAMZO HTTP client", "User-Agent: Tamzo"},
      body);
  long curl_ok = 0;
  start = Clock::now();
  for (long i = 0; i < n; ++i) curl_ok += curl.Perform();
  const double theirs = bench::SecondsSince(start);

  std::printf("single commands: TzCommand %.0f/s (%ld ok), libcurl %.0f/s (%ld ok), ratio %.2f\n",
              static_cast<double>(n) / ours, ok, static_cast<double>(n) / theirs, curl_ok,
              theirs / ours);
  return ok == n && curl_ok == n ? 0 : 1;
}
