// Objects through the command exchange: SYSTEM:OBJECT:SEND and SYSTEM:OBJECT:GET of a file
// object (default 1024 MiB) and of a binary object (default 256 MiB) through TzCommand against
// the stand-in server, beside libcurl posting the same multipart message to the same server and
// session in the same run:
//  - send_file: the local file object's file streamed up; libcurl streams the same file between
//    the command part's head and the closing delimiter;
//  - get_file: the object fetched into a file object named by FILENAME; libcurl writes the reply
//    into a file as it arrives;
//  - send_binary: the binary object's bytes up; libcurl posts the whole message from memory;
//  - get_binary: the object fetched into a binary object; libcurl keeps the reply in memory.
// The clients take turns, which goes first alternating (bench/common/bulk.h); one line per workload
// with the median rates, the median ratio and each client's peak memory above its start. The files
// live in a scratch folder (in /dev/shm where there is one: about 3 GiB at the peak of send_file,
// the server's copies included), removed at the end. Arguments: file MiB (1024), binary MiB (256),
// repetitions (3), workloads (default "send_file,get_file,send_binary,get_binary").
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "../common/bulk.h"
#include "../common/curl_client.h"
#include "base/md5.h"
#include "base/platform.h"
#include "base/text.h"
#include "standin_process.h"
#include "tzc.h"

namespace {

namespace fs = std::filesystem;
using bench::SizeOf;
using Headers = std::vector<std::pair<std::string, std::string>>;

constexpr const char* kBoundary = "tamzo_multipart_separator";

// A file of `bytes` bytes of a repeating pattern.
bool WritePatternFile(const std::string& path, uint64_t bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  std::string block(1 << 20, '\0');
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>('a' + i % 26);
  bool ok = true;
  for (uint64_t left = bytes; ok && left > 0;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(left, block.size()));
    ok = std::fwrite(block.data(), 1, n, f) == n;
    left -= n;
  }
  return std::fclose(f) == 0 && ok;
}

// One request of the C API, logged in by a first command.
class Request {
 public:
  Request(const tztest::StandInProcess& server, const std::string& tempDir)
      : handle_(TzOpenRequest(
            ("Server=|" + server.hostPort() + "| TempDir=|" + tempDir + "|").c_str())) {
    ok_ = Run("TZ_CMD=|SYSTEM:MISC:NOP|");
    session_ = Query("TZ_CMD=|LOCAL:REQUEST:GET_SESSION_ID|");
    ok_ = ok_ && !session_.empty();
  }
  ~Request() { TzCloseRequest(handle_); }
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  bool ok() const { return ok_; }
  const std::string& session() const { return session_; }
  bool Run(const std::string& command) {
    return TzCommand(handle_, command.c_str(), nullptr, -1, nullptr) == 1;
  }
  std::string Query(const std::string& command) {
    char out[256] = "";
    int written = 0;
    if (TzCommand(handle_, command.c_str(), out, sizeof out, &written) != 1) return {};
    return out;
  }

 private:
  TzHandle handle_;
  bool ok_ = false;
  std::string session_;
};

// The head of one command part as the library writes it: the delimiter line, then the headers
// in ascending order of their names, then a blank line.
std::string PartHead(Headers headers) {
  std::sort(headers.begin(), headers.end());
  std::string head = "\r\n--" + std::string(kBoundary) + "\r\n";
  for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
  return head + "\r\n";
}

std::string Closing() { return "\r\n--" + std::string(kBoundary) + "--\r\n\r\n"; }

// The command part's headers of service SYSTEM, class OBJECT.
Headers ObjectCommand(const std::string& command, const std::string& name) {
  return {{"Content-Type", "tamzo/command"},
          {"NAME", name},
          {"TZ_CMD", "SYSTEM:OBJECT:" + command},
          {"Tz_Class", "OBJECT"},
          {"Tz_Command", command},
          {"Tz_In_Container", ""},
          {"Tz_Language", ""},
          {"Tz_Out_Container", ""},
          {"Tz_Service", "SYSTEM"}};
}

// The head of a SEND part carrying `bytes` bytes of an object of type `type`.
std::string SendHead(const std::string& name, int type, uint64_t bytes) {
  Headers headers = ObjectCommand("SEND", name);
  headers.emplace_back("Content-Length", std::to_string(bytes));
  headers.emplace_back("TYPE", std::to_string(type));
  return PartHead(headers);
}

// The whole body of a GET.
std::string GetBody(const std::string& name) {
  return PartHead(ObjectCommand("GET", name)) + Closing();
}

// A reply of the stand-in in which every command succeeded.
bool ReplySucceeded(const std::string& reply) {
  return reply.find("TZERROR: yes") == std::string::npos &&
         reply.find("TZ_ERROR_CODE: 2") == std::string::npos &&
         reply.find("TZ_ERROR_CODE: 1") == std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
  const long file_mb = argc > 1 ? std::atol(argv[1]) : 1024;
  const long binary_mb = argc > 2 ? std::atol(argv[2]) : 256;
  const int repetitions = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  const std::string chosen = argc > 4 ? argv[4] : "send_file,get_file,send_binary,get_binary";
  const auto wanted = [&chosen](const char* name) {
    return ("," + chosen + ",").find("," + std::string(name) + ",") != std::string::npos;
  };
  const uint64_t file_bytes = static_cast<uint64_t>(file_mb) << 20;
  const uint64_t binary_bytes = static_cast<uint64_t>(binary_mb) << 20;

  const std::string dir = bench::ScratchFolder("tz_objects_bench", platform::TempDirectory());
  bool ok = true;
  {
    const tztest::StandInProcess server({"--log", "/dev/null", "--temp-dir", dir});
    if (!server.running()) return 1;
    Request request(server, dir);
    ok = request.ok();
    std::string control = Md5Hex("");
    ToUpperText(control);
    const std::vector<std::string> curl_headers = {
        "Content-Type: multipart/form-data; boundary=" + std::string(kBoundary),
        "Tz_Control: " + control, "Tz_Session_Id: " + request.session(),
        "Tz_Source: TAMZO HTTP client", "User-Agent: Tamzo"};
    const std::string url = server.url("/TZS?Tamzo");
    bench::CurlClient curl;
    std::string reply;
    const std::string source = dir + "/source.bin";
    const std::string tzc_out = dir + "/tzc_out.bin";
    const std::string curl_out = dir + "/curl_out.bin";

    if (wanted("send_file") || wanted("get_file")) {
      ok = WritePatternFile(source, file_bytes) && ok;
      ok = request.Run("TZ_CMD=|LOCAL:OBJECT:CREATE| NAME=|SRC| TYPE=|FILE| FILENAME=|" + source +
                       "|") &&
           ok;
      const std::string send = "TZ_CMD=|SYSTEM:OBJECT:SEND| NAME=|BIG| LNAME=|SRC|";
      const std::string head = SendHead("BIG", 7, file_bytes);
      const std::string tail = Closing();
      if (wanted("send_file")) {
        bench::Bulk ours, theirs;
        curl.AnswerInto(&reply);
        for (int r = 0; r < repetitions; ++r) {
          bench::TakeTurns(
              r, [&] { ours.Run([&] { return request.Run(send); }); },
              [&] {
                theirs.Run([&] {
                  return curl.PostFileBetween(url, curl_headers, head, source, tail) &&
                         curl.Perform() && curl.status() == 200 && ReplySucceeded(reply);
                });
              });
        }
        ok = bench::PrintBulk("send_file_" + std::to_string(file_mb) + "MiB", file_bytes, ours,
                              theirs) &&
             ok;
      } else {
        ok = request.Run(send) && ok;
      }
      fs::remove(source);
      if (wanted("get_file")) {
        bench::Bulk ours, theirs;
        const std::string get =
            "TZ_CMD=|SYSTEM:OBJECT:GET| NAME=|BIG| LNAME=|OUT| FILENAME=|" + tzc_out + "|";
        const std::string body = GetBody("BIG");
        curl.AnswerTo(curl_out);
        for (int r = 0; r < repetitions; ++r) {
          bench::TakeTurns(
              r,
              [&] {
                fs::remove(tzc_out);
                ours.Run([&] { return request.Run(get) && SizeOf(tzc_out) == file_bytes; });
                fs::remove(tzc_out);
              },
              [&] {
                fs::remove(curl_out);
                theirs.Run([&] {
                  curl.PostBytes(url, curl_headers, body);
                  return curl.Perform() && curl.status() == 200 && SizeOf(curl_out) > file_bytes;
                });
                fs::remove(curl_out);
              });
        }
        fs::remove(curl_out);
        ok = bench::PrintBulk("get_file_" + std::to_string(file_mb) + "MiB", file_bytes, ours,
                              theirs) &&
             ok;
      }
      // The server lets go of its copy.
      ok = request.Run("TZ_CMD=|LOCAL:OBJECT:REMOVE| NAME=|OUT|") && ok;
      ok = request.Run("TZ_CMD=|LOCAL:OBJECT:CREATE| NAME=|SMALL| TYPE=|STRING| VALUE=|x|") &&
           request.Run("TZ_CMD=|SYSTEM:OBJECT:SEND| NAME=|BIG| LNAME=|SMALL|") && ok;
    }

    if (wanted("send_binary") || wanted("get_binary")) {
      ok = WritePatternFile(source, binary_bytes) &&
           request.Run("TZ_CMD=|LOCAL:OBJECT:CREATE| NAME=|BIN| TYPE=|BINARY|") &&
           request.Run("TZ_CMD=|LOCAL:OBJECT:BINARY_LOAD| NAME=|BIN| FILENAME=|" + source + "|") &&
           ok;
      const std::string send = "TZ_CMD=|SYSTEM:OBJECT:SEND| NAME=|BINS| LNAME=|BIN|";
      if (wanted("send_binary")) {
        // libcurl sends the message from one buffer, made before its turns.
        std::string message = SendHead("BINS", 8, binary_bytes);
        {
          std::FILE* f = std::fopen(source.c_str(), "rb");
          const size_t at = message.size();
          message.resize(at + binary_bytes);
          ok = f != nullptr &&
               std::fread(message.data() + at, 1, binary_bytes, f) == binary_bytes && ok;
          if (f != nullptr) std::fclose(f);
          message += Closing();
        }
        bench::Bulk ours, theirs;
        curl.AnswerInto(&reply);
        for (int r = 0; r < repetitions; ++r) {
          bench::TakeTurns(
              r, [&] { ours.Run([&] { return request.Run(send); }); },
              [&] {
                theirs.Run([&] {
                  curl.PostBytes(url, curl_headers, message);
                  return curl.Perform() && curl.status() == 200 && ReplySucceeded(reply);
                });
              });
        }
        ok = bench::PrintBulk("send_binary_" + std::to_string(binary_mb) + "MiB", binary_bytes,
                              ours, theirs) &&
             ok;
      } else {
        ok = request.Run(send) && ok;
      }
      fs::remove(source);
      ok = request.Run("TZ_CMD=|LOCAL:OBJECT:REMOVE| NAME=|BIN|") && ok;
      if (wanted("get_binary")) {
        bench::Bulk ours, theirs;
        const std::string get = "TZ_CMD=|SYSTEM:OBJECT:GET| NAME=|BINS| LNAME=|BINOUT|";
        const std::string size_query = "TZ_CMD=|LOCAL:OBJECT:BINARY_GET_SIZE| NAME=|BINOUT|";
        const std::string body = GetBody("BINS");
        for (int r = 0; r < repetitions; ++r) {
          bench::TakeTurns(
              r,
              [&] {
                request.Run("TZ_CMD=|LOCAL:OBJECT:REMOVE| NAME=|BINOUT|");
                ours.Run([&] { return request.Run(get); });
                ok = request.Query(size_query) == std::to_string(binary_bytes) && ok;
                request.Run("TZ_CMD=|LOCAL:OBJECT:REMOVE| NAME=|BINOUT|");
              },
              [&] {
                curl.AnswerInto(&reply);
                theirs.Run([&] {
                  curl.PostBytes(url, curl_headers, body);
                  return curl.Perform() && curl.status() == 200 && reply.size() > binary_bytes;
                });
                std::string().swap(reply);
              });
        }
        std::string().swap(reply);
        ok = bench::PrintBulk("get_binary_" + std::to_string(binary_mb) + "MiB", binary_bytes, ours,
                              theirs) &&
             ok;
      }
    }
  }
  fs::remove_all(dir);
  return ok ? 0 : 1;
}
