// Fuzz target: Authentication-Info values read into a Digest state, followed by the next answer.
#include <cstddef>
#include <cstdint>
#include <string>

#include "transport/auth_challenge.h"
#include "transport/auth_digest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string value(reinterpret_cast<const char*>(data), size);
  TzAuthInfo auth;
  auth.user = "alice";
  auth.password = "alice-pw";
  if (!ReadChallengeValue("Digest realm=r, nonce=n, qop=auth", "", auth)) return 0;
  ReadAuthenticationInfoValue(value, auth);
  (void)BuildDigestAnswer("GET / HTTP/1.1", auth, "0a4f113b");
  return 0;
}
