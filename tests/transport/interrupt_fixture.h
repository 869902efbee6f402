// Shared by the cancel and progress tests: a request of the C API against a scripted server,
// the answers such a server gives for the command exchange and the XML mode, and a scratch
// folder for the files they move.
#ifndef TZC_TESTS_TRANSPORT_INTERRUPT_FIXTURE_H_
#define TZC_TESTS_TRANSPORT_INTERRUPT_FIXTURE_H_

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "base/platform.h"
#include "scripted_server.h"
#include "tzc.h"

namespace interrupt_test {

// The folder of one test under the system's temporary folder, empty.
inline std::string Scratch(const std::string& name) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() /
                       ("tz_interrupt_test_" + std::to_string(platform::ProcessId())) / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir.string();
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// `size` bytes of printable text that differ from place to place.
inline std::string Filler(size_t size) {
  std::string text(size, ' ');
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return text;
}

// The answer of the command exchange to one command of service `service` whose text result is
// `text`.
inline std::string CommandAnswer(const std::string& text, const std::string& service = "TEST") {
  const std::string body =
      "--B\r\nTZ_SESSION_ID: s1\r\n\r\n--B\r\nTZ_SERVICE: " + service +
      "\r\nTZ_ERROR_CODE: 0\r\nContent-Length: " + std::to_string(text.size() + 1) + "\r\n\r\n" +
      text + "#\r\n--B--\r\n";
  return "HTTP/1.1 200 OK\r\nContent-Type: multipart/form-data; boundary=B\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The answer of the XML mode carrying `document`.
inline std::string XmlAnswer(const std::string& document) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " +
         std::to_string(document.size()) + "\r\n\r\n" + document;
}

// Reads one request (head and a body of its Content-Length) in pieces of at most `piece` bytes
// with a pause of `pauseMs` after each, as a slow server does. Empty when the client closed
// first.
inline std::string ReadRequestSlowly(test_peer::Socket fd, size_t piece, int pauseMs) {
  std::string data;
  std::vector<char> buffer(piece);
  size_t head_end = std::string::npos, want = 0;
  for (;;) {
    if (head_end == std::string::npos && (head_end = data.find("\r\n\r\n")) != std::string::npos) {
      head_end += 4;
      std::string lower = data.substr(0, head_end);
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      const size_t at = lower.find("\ncontent-length:");
      want = at == std::string::npos ? 0 : std::strtoull(lower.c_str() + at + 16, nullptr, 10);
    }
    if (head_end != std::string::npos && data.size() >= head_end + want) return data;
    pollfd p{fd, POLLIN, 0};
    if (test_peer::Poll(&p, 1, 10000) <= 0) return {};
    const ptrdiff_t n = test_peer::Receive(fd, buffer.data(), buffer.size());
    if (n <= 0) return {};
    data.append(buffer.data(), static_cast<size_t>(n));
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
  }
}

// Sends `bytes` in pieces of `piece` bytes with a pause of `pauseMs` after each; false when the
// client has gone.
inline bool SendSlowly(test_peer::Socket fd, const std::string& bytes, size_t piece, int pauseMs) {
  for (size_t at = 0; at < bytes.size(); at += piece) {
    if (!test_peer::SendAll(fd, std::string_view(bytes).substr(at, piece))) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
  }
  return true;
}

// Waits until the client closes its end (or `seconds` pass); true when it did.
inline bool WaitForClose(test_peer::Socket fd, int seconds) {
  char c[4096];
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (test_peer::Poll(&p, 1, 50) <= 0) continue;
    const ptrdiff_t n = test_peer::Receive(fd, c, sizeof c);
    if (n <= 0) return true;
  }
  return false;
}

// One request of the C API, closed with the object. XMLIN and XMLOUT are file objects in the
// scratch folder, for the XML mode.
class Request {
 public:
  Request(const std::string& connect, const std::string& dir) : dir_(dir) {
    handle_ = TzOpenRequest(connect.c_str());
    EXPECT_NE(handle_, 0);
    WriteFile(dir + "/in.xml", "<ask/>");
    Run("TZ_CMD=|LOCAL:OBJECT:CREATE| NAME=|XMLIN| TYPE=|FILE| FILENAME=|" + dir + "/in.xml|");
    Run("TZ_CMD=|LOCAL:OBJECT:CREATE| NAME=|XMLOUT| TYPE=|FILE| FILENAME=|" + dir + "/out.xml|");
  }
  ~Request() { TzCloseRequest(handle_); }
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  TzHandle handle() const { return handle_; }

  int Run(const std::string& command, std::string* text = nullptr) {
    std::vector<char> out(4096);
    int written = 0;
    const int rc =
        TzCommand(handle_, command.c_str(), out.data(), static_cast<int>(out.size()), &written);
    if (text != nullptr) *text = out.data();
    return rc;
  }

  // A command of the server (text result into `text`), or the XML mode.
  int Exchange(bool xml, std::string* text = nullptr) {
    return Run(xml ? "TZ_CMD=|LOCAL:REQUEST:XML_COMMAND|" : "TZ_CMD=|TEST:X:Y|", text);
  }

  std::string Error(const char* field) {
    std::string text;
    Run(std::string("TZ_CMD=|LOCAL:REQUEST:ERROR_INFO| TZ_VAR=|e| ERROR_STRING=|") + field + "|",
        &text);
    return text;
  }

  std::string XmlOut() const { return ReadFile(dir_ + "/out.xml"); }

 private:
  std::string dir_;
  TzHandle handle_ = 0;
};

inline std::string ConnectTo(int port, const std::string& dir, const std::string& more = {}) {
  return "Server=|127.0.0.1:" + std::to_string(port) + "| User=|u| Password=|p| Application=|a|" +
         " TempDir=|" + dir + "/| " + more;
}

}  // namespace interrupt_test

#endif  // TZC_TESTS_TRANSPORT_INTERRUPT_FIXTURE_H_
