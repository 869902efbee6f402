// REQUEST:XML_COMMAND through the C API against the stand-in server, beside libcurl posting the
// same bytes to the same entry point in the same run:
//  - round trips of a 2 KiB document per second (and the processor time of this process per
//    trip); on every trip both clients read the document from the XMLIN file and write the
//    answer over the XMLOUT file once it has arrived;
//  - one document of the bulk size sent (the XMLIN file streamed; a 64-byte answer);
//  - one answer of the bulk size received into the XMLOUT file (a 2 KiB document sent; libcurl
//    writes the answer into the file as it arrives);
// the bulk ones in turns, one line each with the median rates, the median ratio and the peak
// memory of each client over the transfer (bench/common/bulk.h). Arguments: round trips (default
// 5000), the bulk size in MiB (default 1024), the bulk repetitions (default 3) and the workloads
// to run (default "roundtrip,send,receive").
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../common/bulk.h"
#include "../common/curl_client.h"
#include "../common/measure.h"
#include "base/platform.h"
#include "standin_process.h"
#include "test_files.h"
#include "tzc.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kDocumentBytes = 2048;
constexpr const char* kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// An order of kDocumentBytes bytes exactly.
std::string SmallDocument() {
  std::string doc = std::string(kDeclaration) + "<order>";
  const std::string close = "</order>\n";
  for (int i = 0;; ++i) {
    const std::string item = "<item n=\"" + std::to_string(i) + "\">green tea</item>";
    if (doc.size() + item.size() + close.size() > kDocumentBytes) break;
    doc += item;
  }
  doc.append(kDocumentBytes - doc.size() - close.size(), ' ');
  return doc + close;
}

// A document of `bytes` bytes exactly: rows of 64 bytes between <rows> and </rows>.
bool WriteLargeDocument(const std::string& path, uint64_t bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const std::string head = std::string(kDeclaration) + "<rows>\n";
  const std::string tail = "</rows>\n";
  std::string row = "<r>" + std::string(64 - 9, 'x') + "</r>\n";
  std::string block;
  for (int i = 0; i < 16384; ++i) block += row;  // 1 MiB
  bool ok = std::fwrite(head.data(), 1, head.size(), f) == head.size();
  for (uint64_t left = bytes - head.size() - tail.size(); ok && left > 0;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(left, block.size()));
    ok = std::fwrite(block.data(), 1, n, f) == n;
    left -= n;
  }
  ok = ok && std::fwrite(tail.data(), 1, tail.size(), f) == tail.size();
  return std::fclose(f) == 0 && ok;
}

using bench::SizeOf;
using tztest::ReadFile;
using tztest::WriteFile;

// One request of the C API with XMLIN and XMLOUT as file objects, logged in by a first command
// (whose answer is not timed).
class XmlRequest {
 public:
  XmlRequest(const tztest::StandInProcess& server, const std::string& in, const std::string& out,
             const std::string& tempDir)
      : handle_(TzOpenRequest(
            ("Server=|" + server.hostPort() + "| TempDir=|" + tempDir + "|").c_str())) {
    ok_ = Run("TZ_CMD=|LOCAL:OBJECT:CREATE| NAME=|XMLIN| TYPE=|FILE| FILENAME=|" + in + "|") &&
          Run("TZ_CMD=|LOCAL:OBJECT:CREATE| NAME=|XMLOUT| TYPE=|FILE| FILENAME=|" + out + "|") &&
          Run("TZ_CMD=|LOCAL:REQUEST:XML_COMMAND|");
    char id[64] = "";
    int written = 0;
    TzCommand(handle_, "TZ_CMD=|LOCAL:REQUEST:GET_SESSION_ID|", id, sizeof id, &written);
    session_ = id;
    ok_ = ok_ && !session_.empty();
  }
  ~XmlRequest() { TzCloseRequest(handle_); }
  XmlRequest(const XmlRequest&) = delete;
  XmlRequest& operator=(const XmlRequest&) = delete;

  bool ok() const { return ok_; }
  const std::string& session() const { return session_; }
  // One XML command; `command` is the caller's own query text after the entry word.
  bool Send(const std::string& command = "") {
    return Run("TZ_CMD=|LOCAL:REQUEST:XML_COMMAND| COMMAND=|" + command + "|");
  }

 private:
  bool Run(const std::string& command) {
    return TzCommand(handle_, command.c_str(), nullptr, -1, nullptr) == 1;
  }
  TzHandle handle_;
  bool ok_ = false;
  std::string session_;
};

// The header lines the library sends with an XML command, besides Host and Content-Length
// (which libcurl makes itself); libcurl's own Accept is left out.
const std::vector<std::string> kCurlHeaders = {"Accept:", "Content-Type: text/xml",
                                               "Tz_Source: TAMZO HTTP client"};

std::string CurlTarget(const tztest::StandInProcess& server, const std::string& command,
                       const std::string& session) {
  return server.url("/TZS?XMLCOMMAND" + command + "&TZ_SESSION_ID=" + session);
}

}  // namespace

int main(int argc, char** argv) {
  const long n = argc > 1 ? std::atol(argv[1]) : 5000;
  const long mb = argc > 2 ? std::atol(argv[2]) : 1024;
  const int repetitions = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  const std::string chosen = argc > 4 ? argv[4] : "roundtrip,send,receive";
  const auto wanted = [&chosen](const char* name) {
    return ("," + chosen + ",").find("," + std::string(name) + ",") != std::string::npos;
  };
  const uint64_t bulk = static_cast<uint64_t>(mb) << 20;

  // The documents, the answers and the server's spilled bodies.
  const std::string dir = bench::ScratchFolder("tz_xml_bench", platform::TempDirectory());
  const tztest::StandInProcess server({"--log", "/dev/null", "--temp-dir", dir});
  if (!server.running()) return 1;
  const std::string small_in = dir + "/small.xml";
  const std::string large_in = dir + "/large.xml";
  const std::string tzc_out = dir + "/tzc_out.xml";
  const std::string curl_out = dir + "/curl_out.xml";
  { std::ofstream(small_in, std::ios::binary) << SmallDocument(); }
  bool ok = true;
  bench::CurlClient curl;

  if (wanted("roundtrip")) {
    XmlRequest request(server, small_in, tzc_out, dir);
    ok = ok && request.ok();
    // libcurl the way the library does it: the document read whole, the answer taken whole and
    // then written over the file.
    const std::string url = CurlTarget(server, "", request.session());
    std::string document, answer;
    curl.AnswerInto(&answer);
    const auto trip = [&] {
      document = ReadFile(small_in);
      curl.PostBytes(url, kCurlHeaders, document);
      return curl.Perform() && curl.status() == 200 && WriteFile(curl_out, answer);
    };
    trip();  // connects
    // The clients take turns in rounds, so that a change in the load of the machine weighs on
    // both alike.
    constexpr int kRounds = 10;
    long ours_ok = 0, theirs_ok = 0;
    double ours = 0, theirs = 0, ours_cpu = 0, theirs_cpu = 0;
    for (int round = 0; round < kRounds; ++round) {
      const long trips = n / kRounds + (round < n % kRounds ? 1 : 0);
      double cpu = bench::CpuSeconds();
      auto start = bench::Clock::now();
      for (long i = 0; i < trips; ++i) ours_ok += request.Send();
      ours += bench::SecondsSince(start);
      ours_cpu += bench::CpuSeconds() - cpu;
      cpu = bench::CpuSeconds();
      start = bench::Clock::now();
      for (long i = 0; i < trips; ++i) theirs_ok += trip();
      theirs += bench::SecondsSince(start);
      theirs_cpu += bench::CpuSeconds() - cpu;
    }
    const uint64_t tzc_answer = SizeOf(tzc_out);
    ok = ok && ours_ok == n && theirs_ok == n && tzc_answer > kDocumentBytes &&
         SizeOf(curl_out) == tzc_answer;
    char extra[64];
    std::snprintf(extra, sizeof extra, " cpu_us_per_op=%.1f ok=%ld", ours_cpu * 1e6 / n, ours_ok);
    bench::ReportOps("xml_roundtrip_2048b_tzc", n, ours, extra);
    std::snprintf(extra, sizeof extra, " cpu_us_per_op=%.1f ok=%ld", theirs_cpu * 1e6 / n,
                  theirs_ok);
    bench::ReportOps("xml_roundtrip_2048b_libcurl", n, theirs, extra);
    std::printf("ratio xml_roundtrip tzc/libcurl=%.2f\n", theirs / ours);
    std::fflush(stdout);
  }

  // The large document up, then the large answer down, each client in turn.
  curl.AnswerTo(curl_out);
  const std::string small_answer = "&SIZE=64";
  const std::string large_answer = "&SIZE=" + std::to_string(bulk);
  if (wanted("send")) {
    ok = ok && WriteLargeDocument(large_in, bulk);
    bench::Bulk ours, theirs;
    XmlRequest request(server, large_in, tzc_out, dir);
    ok = ok && request.ok();
    const std::string url = CurlTarget(server, small_answer, request.session());
    for (int r = 0; r < repetitions; ++r) {
      bench::TakeTurns(
          r, [&] { ours.Run([&] { return request.Send(small_answer) && SizeOf(tzc_out) == 64; }); },
          [&] {
            theirs.Run([&] {
              return curl.PostFile(url, kCurlHeaders, large_in) && curl.Perform() &&
                     curl.status() == 200 && SizeOf(curl_out) == 64;
            });
          });
    }
    fs::remove(large_in);
    ok = bench::PrintBulk("xml_send_" + std::to_string(mb) + "MiB", bulk, ours, theirs) && ok;
  }
  if (wanted("receive")) {
    bench::Bulk ours, theirs;
    XmlRequest request(server, small_in, tzc_out, dir);
    ok = ok && request.ok();
    const std::string url = CurlTarget(server, large_answer, request.session());
    const std::string document = ReadFile(small_in);
    for (int r = 0; r < repetitions; ++r) {
      bench::TakeTurns(
          r,
          [&] {
            fs::remove(tzc_out);
            ours.Run([&] { return request.Send(large_answer) && SizeOf(tzc_out) == bulk; });
            fs::remove(tzc_out);
          },
          [&] {
            fs::remove(curl_out);
            theirs.Run([&] {
              curl.PostBytes(url, kCurlHeaders, document);
              return curl.Perform() && curl.status() == 200 && SizeOf(curl_out) == bulk;
            });
            fs::remove(curl_out);
          });
    }
    ok = bench::PrintBulk("xml_receive_" + std::to_string(mb) + "MiB", bulk, ours, theirs) && ok;
  }
  fs::remove_all(dir);
  return ok ? 0 : 1;
}
