// Fuzz target: received HTTP messages. The input is the peer's bytes, fed through a socket pair
// and read with Receive (bodies past a small threshold go to temporary files, which Reset
// removes); its first line also goes to ParseStartLine.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "transport/http_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The whole input fits in the socket pair's buffer, so no writer thread is needed.
  size = size > 100000 ? 100000 : size;
  const std::string text(reinterpret_cast<const char*>(data), size);

  TzHttpProtocol start;
  start.ParseStartLine(text.substr(0, text.find('\n')));

  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  const int buffer = 1 << 20;
  setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  for (size_t at = 0; at < size;) {
    const ssize_t n = send(fds[1], text.data() + at, size - at, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n <= 0) break;
    at += static_cast<size_t>(n);
  }
  shutdown(fds[1], SHUT_WR);
  {
    TzSocket socket;
    socket.handle = fds[0];
    socket.replyTimeOut = 1;
    TzHttpProtocol message;
    message.socket = &socket;
    for (int i = 0; i < 2 && message.Receive(0, true, 256, "") == TzStatus::kOk; ++i) {
      (void)message.ContentLength();
      message.Reset();
    }
  }
  close(fds[1]);
  return 0;
}
