// What every authentication scheme shares when it reads a challenge or builds an answer: the
// scheme word of a challenge, its name=value parameters, Base64 for tokens, and the names of
// the security-provider failures that reach the caller's error text.
#ifndef TZC_TRANSPORT_AUTH_PARAMS_H_
#define TZC_TRANSPORT_AUTH_PARAMS_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// Parameters of a challenge or an authentication-info value, by blank-normalised upper-case
// name. A later item with the same name replaces the earlier one.
using AuthParams = std::map<std::string, std::string>;

// Splits a challenge value (trimmed first) at its first blank: `word` is the scheme word,
// blank-normalised and upper-cased, `rest` the text after the blank (empty when there is none).
void SplitChallenge(std::string_view value, std::string& word, std::string& rest);

// The scheme number (auth_scheme::k...) of a scheme word as SplitChallenge gives it, or
// auth_scheme::kNone when the word names no scheme the library answers.
int AuthSchemeOfWord(std::string_view word);

// Items separated by commas, each name=value (no "=": all of it is the name and the value is
// empty); items with an empty name are skipped. Commas inside a double-quoted value belong to
// the value (realm="a,b", qop="auth,auth-int"); an unbalanced quote runs to the end. The value
// loses blanks at both ends; a quoted value loses its quotes and the backslash of each quoted
// pair (realm="a\"b" is a"b).
AuthParams ParseAuthParams(std::string_view text);

// The challenges of one header value, each "Scheme ..." (RFC 7235 allows several, separated by
// commas: `Digest realm="r", nonce="n", algorithm=SHA-256, Digest realm="r", nonce="m"`).
std::vector<std::string> SplitChallenges(std::string_view value);

// How much this client prefers a challenge: 0 when it cannot answer it, else Basic below
// Digest (stronger algorithms higher) below NTLM, Kerberos and Negotiate. Of several
// challenges the one of the highest rank is answered (the last among equals).
int AuthChallengeRank(std::string_view challenge);

// The value of a parameter, or "" when absent.
std::string AuthParam(const AuthParams& params, const std::string& name);

// Base64 with the standard alphabet, padding and no line breaks.
std::string Base64Encode(std::string_view bytes);
// False (and `bytes` empty) when the text is not valid Base64; blanks are not allowed inside.
[[nodiscard]] bool Base64Decode(std::string_view text, std::string& bytes);

// Security-provider results, with the values callers know from the protocol's native platform.
namespace sec_status {
inline constexpr uint32_t kOk = 0;
inline constexpr uint32_t kContinueNeeded = 0x00090312;
inline constexpr uint32_t kCompleteNeeded = 0x00090313;
inline constexpr uint32_t kCompleteAndContinue = 0x00090314;
inline constexpr uint32_t kInsufficientMemory = 0x80090300;
inline constexpr uint32_t kInvalidHandle = 0x80090301;
inline constexpr uint32_t kUnsupportedFunction = 0x80090302;
inline constexpr uint32_t kTargetUnknown = 0x80090303;
inline constexpr uint32_t kInternalError = 0x80090304;
inline constexpr uint32_t kInvalidToken = 0x80090308;
inline constexpr uint32_t kLogonDenied = 0x8009030C;
inline constexpr uint32_t kNoCredentials = 0x8009030E;
inline constexpr uint32_t kNoAuthenticatingAuthority = 0x80090311;
inline constexpr uint32_t kWrongPrincipal = 0x80090322;
inline constexpr uint32_t kTimeSkew = 0x80090324;
}  // namespace sec_status

// "SEC_E_..." for the failures above, "Unknown" for any other code.
const char* SecurityErrorName(uint32_t status);

#endif  // TZC_TRANSPORT_AUTH_PARAMS_H_
