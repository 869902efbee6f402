// NTLM: MD4 and NTLMv2 against published values (RFC 1320, and the worked NTLMv2 example of
// the protocol's public documentation: user "User", domain "Domain", password "Password"),
// the form of the three messages, and the Challenge reader on damaged input.
#include "transport/auth_ntlm.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/provider.h>

#include <cstring>
#include <string>

namespace {

// Writes each byte as two lower-case hex digits, high nibble first, so byte 0xa4 becomes kHex[10]
// then kHex[4], that is "a4".
std::string Hex(const uint8_t* bytes, size_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 15];
  }
  return out;
}
// Goes through uint8_t so that chars with the high bit set index kHex by their byte value rather
// than as negative numbers.
std::string Hex(std::string_view s) {
  return Hex(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}
// Reads two hex digits at a time and stops once fewer than two remain, so a trailing odd digit is
// dropped and "" gives an empty string; for example, "0a" gives the single byte 10. std::stoi
// throws on a pair that is not hex.
std::string Bytes(const char* hex) {
  std::string out;
  for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) {
    out += static_cast<char>(std::stoi(std::string(hex + i, 2), nullptr, 16));
  }
  return out;
}
// Appends the value little-endian, low byte first: 0x1234 appends 0x34 and then 0x12.
void Le16(std::string& s, uint16_t v) {
  s += static_cast<char>(v & 0xff);
  s += static_cast<char>(v >> 8);
}
// Appends four bytes, low byte first; the char conversion keeps only the low eight bits of each
// shift.
void Le32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>(v >> (8 * i));
}
// Casts each char to uint8_t before combining so that sign extension cannot fill the high bits.
// There is no bounds check: the caller must know that both bytes exist.
uint16_t GetLe16(const std::string& s, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8);
}
// Joins two 16-bit reads with the lower address as the low half, so bytes 01 02 03 04 give
// 0x04030201.
uint32_t GetLe32(const std::string& s, size_t at) {
  return GetLe16(s, at) | static_cast<uint32_t>(GetLe16(s, at + 2)) << 16;
}

// The example's target info: NetBIOS domain "Domain", NetBIOS computer "Server", end of list.
const std::string kTargetInfo = Bytes(
    "02000c0044006f006d00610069006e00"
    "01000c00530065007200760065007200"
    "00000000");

// A Challenge message with the given target name and target info fields (length, offset).
std::string Challenge(uint32_t flags, const std::string& info, uint16_t name_length = 0,
                      uint32_t name_offset = 48, uint16_t info_length = 0xffff,
                      uint32_t info_offset = 48) {
  // Builds the header field by field: signature 0..7, type 8, target name length and max length 12
  // and 14, its offset 16, flags 20, server challenge 24..31, eight zero bytes 32..39, target info
  // length and max length 40 and 42, its offset 44. That comes to 48 bytes, which is why both
  // offsets default to 48.
  std::string m("NTLMSSP\0", 8);
  Le32(m, 2);
  Le16(m, name_length);
  Le16(m, name_length);
  Le32(m, name_offset);
  Le32(m, flags);
  m += Bytes("0123456789abcdef");
  m += std::string(8, '\0');
  // The 0xffff default means "use the real size"; any other value lets a case declare a length
  // that disagrees with the bytes appended.
  const uint16_t length = info_length == 0xffff ? static_cast<uint16_t>(info.size()) : info_length;
  Le16(m, length);
  Le16(m, length);
  Le32(m, info_offset);
  // The info bytes are appended right after the header, so the payload begins at 48, where both
  // default offsets point.
  return m + info;
}

TEST(AuthNtlm, Md4KnownAnswers) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "31d6cfe0d16ae931b73c59d7e0c089c0"},
      {"abc", "a448017aaf21d8525fc10ae87aa6729d"},
      {"message digest", "d9130a8164549fe818874806e1c7014b"},
  };
  for (const auto& [text, digest] : cases) {
    uint8_t out[16];
    // Md4Digest writes a 16-byte digest of the given bytes; each case is compared with a fixed hex
    // digest.
    Md4Digest(text, out);
    EXPECT_EQ(Hex(out, 16), digest) << text;
  }
  uint8_t nt_hash[16];
  // The NT hash is MD4 over the UTF-16LE bytes of the password, not over its narrow bytes.
  Md4Digest(Utf16LeBytes("Password"), nt_hash);
  EXPECT_EQ(Hex(nt_hash, 16), "a4f49c406510bdcab6824ee7c30fd852");
}

TEST(AuthNtlm, NtlmV2KnownAnswers) {
  uint8_t hash[16];
  NtlmV2Hash("User", "Domain", "Password", hash);
  EXPECT_EQ(Hex(hash, 16), "0c868a403bfd7a93a3001ef22ef02e3f");

  NtlmChallenge challenge;
  // The reader has to accept this Challenge and keep its target info, because the Authenticate
  // message below echoes kTargetInfo in its blob.
  ASSERT_TRUE(ReadNtlmChallenge(Challenge(0xe28a8233, kTargetInfo), challenge));
  // The client challenge is eight 0xaa bytes; they show up both at the end of the LMv2 field and
  // inside the NT blob.
  const uint8_t client[8] = {0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa};
  const std::string m =
      BuildNtlmAuthenticate(challenge, "User", "Domain", "Password", "COMPUTER", client, 0);
  // Checked first so that the fixed-offset reads below, up to the flags at 60, stay inside the
  // message.
  ASSERT_GE(m.size(), 72u);
  EXPECT_EQ(m.substr(0, 12), std::string("NTLMSSP\0\3\0\0\0", 12));
  // Reads a security buffer at `at`: the length is at `at`, the max length at at+2 is skipped, and
  // the offset is at at+4. substr throws if the offset lies past the end.
  auto field = [&](size_t at) { return m.substr(GetLe32(m, at + 4), GetLe16(m, at)); };
  // LMv2 is 24 bytes: a 16-byte proof followed by the 8-byte client challenge.
  EXPECT_EQ(Hex(field(12)), "86c35097ac9cec102554764a57cccc19aaaaaaaaaaaaaaaa");  // LMv2
  const std::string nt = field(20);
  // The first 16 bytes of the NT response are the proof, and everything after them is the blob.
  EXPECT_EQ(Hex(nt.substr(0, 16)), "68cd0ab851e51c96aabc927bebef6a1c");  // NTProofStr
  // The blob traced byte by byte: an 8-byte header, an 8-byte time, the 8-byte client challenge,
  // four zero bytes, the target info, then four more zero bytes.
  EXPECT_EQ(nt.substr(16), Bytes("0101000000000000"
                                 "0000000000000000"
                                 "aaaaaaaaaaaaaaaa"
                                 "00000000") +
                               kTargetInfo + std::string(4, '\0'));
  // Domain, user and workstation buffers sit at 28, 36 and 44. Here they are UTF-16LE, unlike the
  // next test, whose Challenge flags hold only kNegotiateTargetInfo.
  EXPECT_EQ(field(28), Utf16LeBytes("Domain"));
  EXPECT_EQ(field(36), Utf16LeBytes("User"));
  EXPECT_EQ(field(44), Utf16LeBytes("COMPUTER"));
  // The session key buffer at 52 has a length of zero.
  EXPECT_EQ(GetLe16(m, 52), 0);    // no session key
  // The LM buffer's offset at 16 is 72, so the payload starts right after the header.
  EXPECT_EQ(GetLe32(m, 16), 72u);  // the payload starts after the 72-byte header
  EXPECT_TRUE(GetLe32(m, 60) & ntlm::kNegotiateVersion);
}

TEST(AuthNtlm, ServerTimeIsEchoedAndLmResponseLeftEmpty) {
  // A single eight-byte attribute followed by the four-byte end of the list; the reader takes it
  // as the server's time.
  std::string info = Bytes("07000800") + Bytes("0011223344556677") + Bytes("00000000");
  NtlmChallenge challenge;
  ASSERT_TRUE(ReadNtlmChallenge(Challenge(ntlm::kNegotiateTargetInfo, info), challenge));
  EXPECT_TRUE(challenge.hasTimestamp);
  // Read little-endian: the bytes 00 11 22 … 77 become 0x7766554433221100.
  EXPECT_EQ(challenge.timestamp, 0x7766554433221100ull);
  const uint8_t client[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Empty domain and a time of 42; the blob below shows that the server's time is used instead of
  // 42.
  const std::string m = BuildNtlmAuthenticate(challenge, "alice", "", "pw", "WKS", client, 42);
  // When the server sent a time, the LM buffer (length at 12, offset at 16) is 24 zero bytes.
  EXPECT_EQ(m.substr(GetLe32(m, 16), GetLe16(m, 12)), std::string(24, '\0'));
  const std::string nt = m.substr(GetLe32(m, 24), GetLe16(m, 20));
  // Blob offset 8 lies 16 + 8 = 24 bytes into the NT response; the server's time bytes sit there
  // unchanged.
  EXPECT_EQ(Hex(nt.substr(24, 8)), "0011223344556677");
  // Without unicode the names go as they are.
  EXPECT_EQ(m.substr(GetLe32(m, 40), GetLe16(m, 36)), "alice");
}

TEST(AuthNtlm, NegotiateMessageCarriesTheVersionField) {
  const std::string m = BuildNtlmNegotiate();
  // The Negotiate message is compared whole, as a fixed 40-byte string.
  ASSERT_EQ(m.size(), 40u);
  EXPECT_EQ(Hex(m),
            "4e544c4d5353500001000000078208020000000028000000000000002800000006"
            "01b11d0000000f");
}

TEST(AuthNtlm, ChallengeReaderRefusesDamagedMessages) {
  const std::string good = Challenge(0xe28a8233, kTargetInfo);
  std::string wrong_type = good;
  // Byte 8 is the message type; 3 is not the Challenge type 2.
  wrong_type[8] = 3;
  std::string bad_signature = good;
  bad_signature[0] = 'X';
  // The attribute declares 12 bytes of value, but only 3 follow and no end of list comes after
  // them.
  std::string av_overflow = Bytes("02000c00") + "Dom";  // says 12 bytes, has 3
  struct Case {
    const char* what;
    std::string message;
    bool ok;
  };
  // The 31-byte case is refused while the 32-byte one is accepted: 32 bytes end just after the
  // server challenge at 24..31. "Past the end" covers offset 46 + 8 = 54 against a 52-byte
  // message. With offset 0xffffffff, adding 36 in 32 bits wraps to 35, which would wrongly look
  // inside the message. The last case shows that a bad target info is checked only when its flag
  // is set.
  const Case cases[] = {
      {"good", good, true},
      {"empty", "", false},
      {"short", good.substr(0, 31), false},
      {"header only", good.substr(0, 32), true},
      {"wrong type", wrong_type, false},
      {"bad signature", bad_signature, false},
      {"target name outside", Challenge(0, "", 16, 0xAAAAAAAE), false},
      {"target name past the end", Challenge(0, "abcd", 8, 46), false},
      {"target info outside", Challenge(ntlm::kNegotiateTargetInfo, "", 0, 48, 100, 48), false},
      {"target info offset huge",
       Challenge(ntlm::kNegotiateTargetInfo, kTargetInfo, 0, 48, 36, 0xffffffff), false},
      {"attribute runs over", Challenge(ntlm::kNegotiateTargetInfo, av_overflow), false},
      {"target info ignored without its flag", Challenge(0, "", 0, 48, 100, 48), true},
  };
  for (const Case& c : cases) {
    // A fresh NtlmChallenge for each case keeps the fields of one case from carrying into the
    // next.
    NtlmChallenge challenge;
    EXPECT_EQ(ReadNtlmChallenge(c.message, challenge), c.ok) << c.what;
  }
  NtlmChallenge challenge;
  ASSERT_TRUE(ReadNtlmChallenge(good, challenge));
  EXPECT_EQ(challenge.flags, 0xe28a8233u);
  EXPECT_EQ(Hex(challenge.serverChallenge, 8), "0123456789abcdef");
  EXPECT_EQ(challenge.targetInfo, kTargetInfo);
  // kTargetInfo holds no time attribute, so no timestamp is reported.
  EXPECT_FALSE(challenge.hasTimestamp);
}

// Credential bytes to characters: well-formed UTF-8 as UTF-8, anything else as Windows-1252
// (its five undefined bytes as the C1 controls of the same value).
TEST(AuthNtlm, CredentialBytesToCharacters) {
  const struct {
    const char* what;
    std::string bytes;
    std::u16string text;
  } cases[] = {
      {"ascii", "alice", u"alice"},
      {"utf-8", "j\xC3\xBCrgen", u"j\u00FCrgen"},
      {"utf-8 U+FFFD itself", "\xEF\xBF\xBD", u"\uFFFD"},
      {"utf-8 beyond the BMP", "\xF0\x9F\x98\x80", u"\U0001F600"},
      {"latin-1", "j\xFCrgen", u"j\u00FCrgen"},
      {"1252 specials", "\x80\x8A\x9F", u"\u20AC\u0160\u0178"},
      {"1252 undefined bytes", "\x81\x8D\x8F\x90\x9D", u"\u0081\u008D\u008F\u0090\u009D"},
      {"overlong is not utf-8", "\xC0\xAF", u"\u00C0\u00AF"},
      {"surrogate is not utf-8", "\xED\xA0\x80", u"\u00ED\u00A0\u20AC"},
      {"truncated utf-8", "\xC3", u"\u00C3"},
      {"one bad byte turns the whole text to 1252", "\xC3\xA4\xFF", u"\u00C3\u00A4\u00FF"},
  };
  // Overlong forms, surrogates and truncated sequences are not UTF-8, and a single bad byte
  // anywhere makes every byte decode as Windows-1252; in the surrogate case, byte 0x80 maps to
  // U+20AC just as in the specials case. Text beyond the BMP comes back as a surrogate pair.
  for (const auto& c : cases) EXPECT_EQ(CredentialText(c.bytes), c.text) << c.what;
}

// Property: byte strings that are not UTF-8 never share characters with each other (each byte
// is one character of its own), so different passwords cannot hash alike.
TEST(AuthNtlm, NonUtf8BytesNeverCollide) {
  // A fixed-seed linear congruential generator makes the rounds the same on every run; next()
  // returns bits 16..23 of the state.
  uint32_t seed = 12345;
  const auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<char>(seed >> 16);
  };
  for (int round = 0; round < 5000; ++round) {
    // Lengths cycle through 1 to 4, and b always has the same length as a.
    std::string a(1 + round % 4, '\0'), b(a.size(), '\0');
    for (char& c : a) c = next();
    // Forcing the high bit into b's bytes narrows the range, so a and b often share bytes or even
    // match.
    for (char& c : b) c = static_cast<char>(next() | 0x80);  // few bytes, many clashes of a and b
    // 0xFF never occurs in UTF-8, so both strings take the Windows-1252 path.
    a[0] = b[0] = '\xFF';                                    // neither is UTF-8
    // Each byte becomes exactly one UTF-16 unit.
    EXPECT_EQ(CredentialText(a).size(), a.size());
    // The decoded texts must match exactly when the bytes match, which makes the decoding
    // one-to-one on these inputs.
    EXPECT_EQ(CredentialText(a) == CredentialText(b), a == b) << Hex(a) << " " << Hex(b);
  }
  // Latin-1 passwords that differ only in a non-ASCII letter.
  uint8_t h1[16], h2[16], h3[16];
  NtlmV2Hash("alice", "D", "p\xE4ss", h1);
  NtlmV2Hash("alice", "D", "p\xF6ss", h2);
  NtlmV2Hash("alice", "D", "p\xC3\xA4ss", h3);  // the same text as h1, in UTF-8
  EXPECT_NE(Hex(h1, 16), Hex(h2, 16));
  // UTF-8 C3 A4 and Windows-1252 E4 both decode to U+00E4, so h1 and h3 agree, while E4 and F6
  // differ.
  EXPECT_EQ(Hex(h1, 16), Hex(h3, 16));
}

TEST(AuthNtlm, UnicodeUpperCase) {
  const struct {
    std::u16string in, out;
  } cases[] = {
      {u"j\u00FCrgen", u"J\u00DCRGEN"},
      {u"\u03C3\u03BF\u03C6\u03AF\u03B1", u"\u03A3\u039F\u03A6\u038A\u0391"},  // Greek
      {u"\u044E\u0440\u0438\u0439", u"\u042E\u0420\u0418\u0419"},              // Cyrillic
      {u"\u00DF", u"\u00DF"},  // no single-character upper case
      {u"\u00FF\u0101\u01C6", u"\u0178\u0100\u01C4"},
      {u"\uFF41\u24D0", u"\uFF21\u24B6"},  // fullwidth, circled
      {u"ABC 123 \u00C9", u"ABC 123 \u00C9"},
      {u"\xD83D\xDE00", u"\xD83D\xDE00"},  // surrogates stay
  };
  // Each case keeps its length: characters with no single-character upper case, and surrogate
  // halves, stay as they are.
  for (const auto& c : cases) EXPECT_EQ(UpperCaseUtf16(c.in), c.out);
}

// NTOWFv2 of a non-ASCII user, from the formula with OpenSSL's own MD4 and HMAC-MD5 and
// upper-case text written out by hand.
TEST(AuthNtlm, NtlmV2HashOfNonAsciiUser) {
  // A library context of its own keeps the legacy provider out of the process's default context.
  OSSL_LIB_CTX* library = OSSL_LIB_CTX_new();
  ASSERT_NE(library, nullptr);
  OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(library, "legacy");
  OSSL_PROVIDER* base = OSSL_PROVIDER_load(library, "default");
  // Without the legacy provider MD4 cannot be fetched, so the test stops here with that message.
  ASSERT_NE(legacy, nullptr) << "OpenSSL's legacy provider (MD4) is missing";
  EVP_MD* md4 = EVP_MD_fetch(library, "MD4", nullptr);
  ASSERT_NE(md4, nullptr);
  // Writes each UTF-16 unit low byte first, giving UTF-16LE.
  const auto le = [](const std::u16string& text) {
    std::string bytes;
    for (char16_t u : text) {
      bytes += static_cast<char>(u & 0xff);
      bytes += static_cast<char>(u >> 8);
    }
    return bytes;
  };
  // The user and password are given as the caller's bytes, either UTF-8 or Windows-1252; upper and
  // password_text are the texts they must decode to.
  const struct {
    const char* user;  // as the caller passes it
    std::u16string upper;
    const char* password;
    std::u16string password_text;
  } cases[] = {
      {"j\xC3\xBCrgen", u"J\u00DCRGEN", "p\xC3\xA4ss", u"p\u00E4ss"},
      {"j\xFCrgen", u"J\u00DCRGEN", "p\xE4ss", u"p\u00E4ss"},  // Windows-1252 bytes
      {"\xD1\x8E\xD1\x80\xD0\xB8\xD0\xB9", u"\u042E\u0420\u0418\u0419", "pw", u"pw"},
  };
  for (const auto& c : cases) {
    const std::string password = le(c.password_text);
    uint8_t nt_hash[16];
    unsigned int length = 0;
    // The NT hash is MD4 over the UTF-16LE password text.
    ASSERT_EQ(EVP_Digest(password.data(), password.size(), nt_hash, &length, md4, nullptr), 1);
    // The user is upper-cased but the domain is appended as it is, with no upper-casing.
    const std::string data = le(c.upper + u"Dom\u00E4ne");
    uint8_t expected[16];
    // HMAC-MD5, keyed with the 16-byte NT hash, over the UTF-16LE user plus domain.
    HMAC(EVP_md5(), nt_hash, 16, reinterpret_cast<const uint8_t*>(data.data()), data.size(),
         expected, &length);
    uint8_t got[16];
    NtlmV2Hash(c.user, "Dom\xC3\xA4ne", c.password, got);
    EXPECT_EQ(Hex(got, 16), Hex(expected, 16)) << c.user;
  }
  // Released in reverse order of creation: the digest, then the providers, then the context.
  EVP_MD_free(md4);
  OSSL_PROVIDER_unload(legacy);
  if (base != nullptr) OSSL_PROVIDER_unload(base);
  OSSL_LIB_CTX_free(library);
}

}  // namespace
