// Fuzz target: two answers on one kept-alive connection. The first input byte sets how many
// parts an answer may have (as the command exchange does for its commands); the rest is the
// peer's bytes, fed through a socket pair. Answers are read as an exchange reads them (interim
// answers skipped up to their cap), and the second is read only when the first left the
// connection in step: delimited by its own bytes with nothing read ahead behind it.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "transport/connection.h"
#include "transport/http_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t max_parts = 2 + data[0] % 6;
  // The whole input fits in the socket pair's buffer, so no writer thread is needed.
  size = size > 100001 ? 100001 : size;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  const int buffer = 1 << 20;
  setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  for (size_t at = 0; at < text.size();) {
    const ssize_t n = send(fds[1], text.data() + at, text.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n <= 0) break;
    at += static_cast<size_t>(n);
  }
  shutdown(fds[1], SHUT_WR);
  {
    TzSocket socket;
    socket.handle = fds[0];
    socket.replyTimeOut = 1;
    TzHttpProtocol answer;
    answer.socket = &socket;
    for (int i = 0; i < 2; ++i) {
      answer.maxParts = max_parts;
      TzStatus rc = TzStatus::kOk;
      for (int interim = 0; interim <= kMaxInterimAnswers; ++interim) {
        rc = answer.Receive(0, true, 256, "");
        if (rc != TzStatus::kOk) break;
        const int status = StatusCodeOf(answer.parts[0]->firstLine);
        if (status < 100 || status >= 200 || status == 101) break;
      }
      if (rc != TzStatus::kOk) break;
      (void)answer.ContentLength();
      const bool in_step = answer.delimited && !answer.HasUnreadBytes();
      answer.Reset();
      if (!in_step) break;
    }
  }
  close(fds[1]);
  return 0;
}
