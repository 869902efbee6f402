// Fuzz target: Authentication-Info values of a final answer read into a Digest state, followed
// by the next answer.
#include <cstddef>
#include <cstdint>
#include <string>

#include "transport/auth_info.h"
#include "transport/http_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string value(reinterpret_cast<const char*>(data), size);
  TzHttpProtocol challenge, final_answer, request;
  challenge.AddPart()->firstLine = "HTTP/1.1 407 No";
  challenge.ParseStartLine(challenge.parts[0]->firstLine);
  // The challenge is fixed to Digest with qop=auth, so a Digest state exists before the fuzzed
  // value is read.
  challenge.SetHeader("PROXY-AUTHENTICATE", "Digest realm=r, nonce=n, qop=auth");
  final_answer.AddPart()->firstLine = "HTTP/1.1 200 OK";
  final_answer.SetHeader("PROXY-AUTHENTICATION-INFO", value);
  request.AddPart()->firstLine = "GET http://h/ HTTP/1.1";
  TzAuthInfo auth;
  auth.user = "alice";
  auth.password = "alice-pw";
  // If the fixed challenge does not parse, there is no state to update and the run ends.
  if (!ParseChallenge(challenge, auth, TzAuthSide::kProxy)) return 0;
  ParseAuthenticationInfo(final_answer, auth, TzAuthSide::kProxy);
  std::string error;
  (void)AddAuthHeaders(request, auth, TzAuthSide::kProxy, error);
  return 0;
}
