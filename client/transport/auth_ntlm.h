// NTLM with explicit credentials, computed here: the Negotiate message (Type 1, with the
// Version field that strict acceptors require), a bounds-checked reader for the server's
// Challenge message (Type 2), and the NTLMv2 Authenticate message (Type 3).
#ifndef TZC_TRANSPORT_AUTH_NTLM_H_
#define TZC_TRANSPORT_AUTH_NTLM_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace ntlm {
inline constexpr uint32_t kNegotiateUnicode = 0x00000001;
inline constexpr uint32_t kNegotiateOem = 0x00000002;
inline constexpr uint32_t kRequestTarget = 0x00000004;
inline constexpr uint32_t kNegotiateNtlm = 0x00000200;
inline constexpr uint32_t kAlwaysSign = 0x00008000;
inline constexpr uint32_t kExtendedSessionSecurity = 0x00080000;
inline constexpr uint32_t kNegotiateTargetInfo = 0x00800000;
inline constexpr uint32_t kNegotiateVersion = 0x02000000;
// Target info attribute that carries the server's time.
inline constexpr uint16_t kAvTimestamp = 7;
}  // namespace ntlm

// What a Challenge message says.
struct NtlmChallenge {
  uint32_t flags = 0;
  uint8_t serverChallenge[8] = {};
  std::string targetInfo;  // the attribute list, echoed in the NTLMv2 blob
  bool hasTimestamp = false;
  uint64_t timestamp = 0;  // 100 ns units since 1601, from the target info
};

// The 40-byte Negotiate message.
std::string BuildNtlmNegotiate();

// Reads a Challenge message. False when it is not one or when a length or offset points
// outside the message; `challenge` is then unspecified.
[[nodiscard]] bool ReadNtlmChallenge(std::string_view message, NtlmChallenge& challenge);

// The Authenticate message answering `challenge` for user, domain and password (UTF-8), with
// the client challenge and, when the server sent no time, `nowFileTime` in the NTLMv2 blob.
std::string BuildNtlmAuthenticate(const NtlmChallenge& challenge, std::string_view user,
                                  std::string_view domain, std::string_view password,
                                  std::string_view workstation, const uint8_t clientChallenge[8],
                                  uint64_t nowFileTime);

// The pieces, for tests against published examples.
void Md4Digest(std::string_view data, uint8_t digest[16]);
// NTOWFv2: HMAC-MD5 keyed with MD4 of the UTF-16LE password, over the UTF-16LE of the user
// upper-cased in Unicode followed by the domain as given.
void NtlmV2Hash(std::string_view user, std::string_view domain, std::string_view password,
                uint8_t hash[16]);
// HMAC-MD5 of `data` with `key`.
void HmacMd5(const uint8_t* key, size_t keyLength, std::string_view data, uint8_t mac[16]);
// The characters of credential bytes (user, domain, password, workstation), by one rule for
// every request: well-formed UTF-8 is read as UTF-8; anything else is Windows-1252, byte by
// byte, with the five bytes 1252 leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) read as the
// C1 controls of the same value. So two byte strings give the same characters only when they
// spell the same text, one in UTF-8 and one in Windows-1252; texts that differ in any character
// never meet, and no byte is lost. As UTF-16 code units.
std::u16string CredentialText(std::string_view bytes);
// UTF-16LE bytes of credential bytes read by CredentialText.
std::string Utf16LeBytes(std::string_view text);
// Simple Unicode upper-casing of each UTF-16 code unit (the Basic Multilingual Plane's
// one-to-one mappings: "ü" to "Ü", "σ" to "Σ", "ß" stays); surrogates are left alone.
std::u16string UpperCaseUtf16(std::u16string text);
// Now as 100 ns units since 1601.
uint64_t NtlmFileTimeNow();

#endif  // TZC_TRANSPORT_AUTH_NTLM_H_
