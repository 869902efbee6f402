// What every authentication scheme shares: the standard headers of each pass, the 401/407 test
// and handing challenges and answers to the scheme named.
#include "transport/auth_info.h"

#include "base/text.h"
#include "transport/auth_params.h"
#include "transport/auth_scheme.h"
#include "transport/http_protocol.h"

// Matches the member initializers, so a reset state equals a new one: algorithm back to "MD5" and
// nonceCount to 1. Unlike ConnectionLost, this destroys the scheme's state object rather than
// keeping it.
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
  staleAnswered = false;
  schemeState.reset();
}

// Only the negotiation is dropped: user, password, realm, nonce and the Digest fields are kept.
// The scheme's state object survives and is only told NewExchange, so the next challenge starts
// with a fresh context.
void TzAuthInfo::ConnectionLost() {
  scheme = auth_scheme::kNone;
  staleAnswered = false;
  if (schemeState != nullptr) schemeState->NewExchange();
}

// The three standard headers are set on every pass, even when no scheme is negotiated yet. With
// scheme kNone the request goes out without an authorization header, and the result is still true.
bool AddAuthHeaders(TzProtocol& protocol, TzAuthInfo& auth, TzAuthSide side,
                    std::string& errorText) {
  errorText.clear();
  protocol.SetHeader("User-Agent", "Tamzo");
  protocol.SetHeader("Connection", "Keep-Alive");
  protocol.SetHeader("Proxy-Connection", "Keep-Alive");
  if (auth.scheme == auth_scheme::kNone) return true;
  // Null when auth.scheme holds an id that no registered scheme answers to.
  const TzAuthScheme* scheme = FindAuthScheme(auth.scheme);
  if (scheme == nullptr) {
    errorText = "unknown authentication scheme";
    return false;
  }
  std::string value;
  if (!scheme->BuildAnswer(protocol, auth, side, value, errorText)) return false;
  // A scheme may succeed with an empty value to send no header on this pass; that is not an error.
  if (!value.empty()) {
    protocol.SetHeader(side == TzAuthSide::kServer ? "Authorization" : "Proxy-Authorization",
                       value);
  }
  return true;
}

bool IsChallenge(const TzProtocol& response, TzAuthSide side) {
  return NormalizedUpper(response.target).find(side == TzAuthSide::kServer ? "401" : "407") !=
         std::string::npos;
}

namespace {

const char* ChallengeHeader(TzAuthSide side) {
  return side == TzAuthSide::kServer ? "WWW-AUTHENTICATE" : "PROXY-AUTHENTICATE";
}

// The challenge of a header value this client answers: the highest rank, the last among equals;
// empty when none can be answered.
std::string BestChallenge(std::string_view value) {
  // Rank 0 means the challenge cannot be answered, so only positive ranks are kept. Because of
  // `>=`, the later of equal ranks wins. Example: ranks 2, 0, 2 pick the third challenge; ranks 0,
  // 0 give "".
  std::string best;
  int best_rank = 0;
  for (std::string& challenge : SplitChallenges(value)) {
    const int rank = AuthChallengeRank(challenge);
    if (rank > 0 && rank >= best_rank) {
      best_rank = rank;
      best = std::move(challenge);
    }
  }
  return best;
}

// The first challenge of a header value that names `scheme`, or "".
std::string ChallengeOf(std::string_view value, const TzAuthScheme& scheme) {
  // Unlike BestChallenge, this takes the first match regardless of rank.
  for (std::string& challenge : SplitChallenges(value)) {
    if (FindAuthSchemeByWord(challenge) == &scheme) return std::move(challenge);
  }
  return std::string();
}

const char* SchemeName(int scheme) {
  switch (scheme) {
    case auth_scheme::kBasic:
      return "Basic";
    case auth_scheme::kDigest:
      return "Digest";
    case auth_scheme::kNtlm:
      return "NTLM";
    case auth_scheme::kNegotiate:
      return "Negotiate";
    case auth_scheme::kKerberos:
      return "Kerberos";
    default:
      return "none";
  }
}

// What was offered, for a message: the scheme words, a Digest's algorithm and qop with it.
std::string Offered(std::string_view value) {
  // Each word and parameter is cut to 40 characters to keep the message short. Digest's algorithm
  // defaults to "MD5", as in TzAuthInfo; a header with no challenges reads "nothing".
  std::string offered;
  for (const std::string& challenge : SplitChallenges(value)) {
    std::string word, rest;
    SplitChallenge(challenge, word, rest);
    if (!offered.empty()) offered += ", ";
    offered += word.substr(0, 40);
    if (word == "DIGEST") {
      const AuthParams params = ParseAuthParams(rest);
      const auto algorithm = params.find("ALGORITHM");
      offered +=
          " " + (algorithm == params.end() ? std::string("MD5") : algorithm->second.substr(0, 40));
      const auto qop = params.find("QOP");
      if (qop != params.end()) offered += " qop=" + qop->second.substr(0, 40);
    }
  }
  return offered.empty() ? std::string("nothing") : offered;
}

}  // namespace

bool ParseChallenge(const TzProtocol& response, TzAuthInfo& auth, TzAuthSide side) {
  const std::string challenge = BestChallenge(response.GetHeader(ChallengeHeader(side)));
  const TzAuthScheme* scheme = FindAuthSchemeByWord(challenge);
  if (scheme == nullptr) return false;
  // The context is renewed only on the first challenge of an exchange (scheme still none). Later
  // challenges of a multi-step scheme such as NTLM must reach the same context.
  if (auth.scheme == auth_scheme::kNone && auth.schemeState != nullptr) {
    auth.schemeState->NewExchange();
  }
  // Set before ReadChallenge, so even when reading fails the state names the scheme.
  // AnswerChallenge relies on this for its error text.
  auth.scheme = scheme->id();
  return scheme->ReadChallenge(response, challenge, auth);
}

bool AnswerChallenge(const TzProtocol& response, TzAuthInfo& auth, TzAuthSide side, bool answered,
                     std::string& errorText) {
  const std::string who = side == TzAuthSide::kServer ? "the server" : "the proxy";
  const std::string header = response.GetHeader(ChallengeHeader(side));
  const std::string challenge = BestChallenge(header);
  std::string word, rest;
  SplitChallenge(challenge, word, rest);
  // Cleared at the first challenge of each exchange, so each exchange allows exactly one stale
  // retry.
  if (!answered) auth.staleAnswered = false;
  // For Basic and Digest, a second challenge after an answer means the credentials were wrong. The
  // only exception is one Digest challenge with stale=true.
  if (answered && (auth.scheme == auth_scheme::kBasic || auth.scheme == auth_scheme::kDigest)) {
    // Digest servers expire nonces: a stale one is answered once more with the new nonce, the
    // credentials were right.
    const bool stale = auth.scheme == auth_scheme::kDigest && word == "DIGEST" &&
                       !auth.staleAnswered &&
                       NormalizedUpper(AuthParam(ParseAuthParams(rest), "STALE")) == "TRUE";
    if (!stale) {
      errorText = who + " refused the credentials (" + SchemeName(auth.scheme) + ")";
      return false;
    }
    auth.staleAnswered = true;
  }
  // Kept because ParseChallenge overwrites auth.scheme. The "refused" message should name the
  // scheme that was answered.
  const int before = auth.scheme;
  if (ParseChallenge(response, auth, side)) return true;
  // Three outcomes: no answerable challenge at all; a bare scheme word with nothing after it, read
  // as refusal; or a token the scheme could not read.
  if (challenge.empty()) {
    errorText = who + " asks for an authentication not supported (" + Offered(header) + ")";
  } else if (TrimBlanksView(rest).empty()) {
    errorText = who + " refused the credentials (" +
                SchemeName(before != auth_scheme::kNone ? before : auth.scheme) + ")";
  } else {
    errorText = who + " sent " + (word == "NTLM" ? "an " : "a ") + SchemeName(auth.scheme) +
                " token that cannot be read";
  }
  return false;
}

bool VerifyFinalAnswer(const TzProtocol& response, TzAuthInfo& auth, TzAuthSide side,
                       std::string& errorText) {
  // With no scheme, or an id no scheme answers to, there is nothing to verify.
  if (auth.scheme == auth_scheme::kNone) return true;
  const TzAuthScheme* scheme = FindAuthScheme(auth.scheme);
  if (scheme == nullptr) return true;
  // Only a challenge of the scheme in use is its last word; anything else is no proof at all.
  const std::string challenge = ChallengeOf(response.GetHeader(ChallengeHeader(side)), *scheme);
  return scheme->ReadFinalAnswer(response, challenge, auth, errorText);
}

void ParseAuthenticationInfo(const TzProtocol& response, TzAuthInfo& auth, TzAuthSide side) {
  // Only Digest carries authentication info (a next nonce). Other schemes ignore the header.
  if (auth.scheme != auth_scheme::kDigest) return;
  const TzAuthScheme* scheme = FindAuthScheme(auth.scheme);
  const std::string info = response.GetHeader(
      side == TzAuthSide::kServer ? "AUTHENTICATION-INFO" : "PROXY-AUTHENTICATION-INFO");
  if (scheme != nullptr && !info.empty()) scheme->ReadAuthenticationInfo(info, auth);
}
