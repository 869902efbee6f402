// The authentication state of one side of a connection.
#include "transport/auth_info.h"

TzAuthInfo::~TzAuthInfo() { delete schemeState; }

void TzAuthInfo::Reset() {
  scheme = auth_scheme::kNone;
  user.clear();
  password.clear();
  realm.clear();
  domain.clear();
  nonce.clear();
  opaque.clear();
  stale = false;
  algorithm = "MD5";
  qop.clear();
  nonceCount = 1;
  cnonce.clear();
  principal.clear();
  delete schemeState;
  schemeState = nullptr;
}
