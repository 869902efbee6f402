// Fuzz target: NTLM Challenge messages (raw bytes, as decoded from the token). A message the
// reader accepts is answered, which walks its target info again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "transport/auth_ntlm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view message(reinterpret_cast<const char*>(data), size);
  NtlmChallenge challenge;
  if (!ReadNtlmChallenge(message, challenge)) return 0;
  const uint8_t client[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  (void)BuildNtlmAuthenticate(challenge, "alice", "TESTDOM", "alice-pw", "WKS", client, 0);
  return 0;
}
