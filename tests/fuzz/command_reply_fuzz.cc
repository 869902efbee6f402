// Fuzz target: a server's reply to a command batch, from its bytes to the request's state. The
// first input byte chooses how many of three buffered commands were sent (a lone text command,
// or with object fetches into memory and into a file object); the rest is the reply, read with
// Receive from a socket pair (bodies past a small threshold go to temporary files) and applied
// to the request.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/request.h"
#include "core/server_command.h"
#include "exchange/command_exchange.h"
#include "fuzz_sandbox.h"
#include "transport/http_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  EnterFuzzScratchDirectory();
  if (size == 0) return 0;
  const size_t commands = 1 + data[0] % 3;
  // The whole input fits in the socket pair's buffer, so no writer thread is needed.
  size = size > 100000 ? 100000 : size;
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
    TzRequest request;
    request.ReadConnectString(kFuzzConnect);
    request.tempDir = "./";
    const char* batch[] = {"TZ_CMD=|SHOP:ORDERS:LIST| A=|1|",
                           "TZ_CMD=|SYSTEM:OBJECT:GET| NAME=|x| CASE_SENSITIVE=|YES|",
                           "TZ_CMD=|SYSTEM:OBJECT:GET| NAME=|y| LNAME=|f| EXTENSION=|bin|"};
    for (size_t i = 0; i < commands; ++i) {
      auto command = std::make_unique<TzServerCommand>();
      command->Parse(batch[i], nullptr);
      command->DeriveTriple();
      request.commandBuffer().push_back(std::move(command));
    }
    TzSocket socket;
    socket.handle = fds[0];
    socket.replyTimeOut = 1;
    TzHttpProtocol reply;
    reply.socket = &socket;
    if (reply.Receive(0, true, 256, "./") == TzStatus::kOk) {
      char out[64];
      int written = 0;
      TzLock lock(request.mutex);
      (void)ApplyCommandReply(request, reply, TzOutput{out, sizeof out, &written});
      reply.Reset();
    }
  }
  close(fds[1]);
  return 0;
}
