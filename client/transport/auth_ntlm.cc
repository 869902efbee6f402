// NTLMv2 from MD4 and HMAC-MD5. MD4 is small and the default OpenSSL provider no longer offers
// it, so the library carries its own; HMAC-MD5 comes from OpenSSL.
#include "transport/auth_ntlm.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "base/text.h"
#include "base/utf.h"

namespace {

// Eight bytes including the final NUL. Every message starts with it, and ReadNtlmChallenge
// compares all eight.
constexpr char kSignature[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', '\0'};
// The Version field: an OS version and NTLM revision 15, which acceptors only check for form.
constexpr uint8_t kVersion[8] = {6, 1, 0xb1, 0x1d, 0, 0, 0, 15};

// Little-endian, low byte first: PutLe16(out, 0x1234) appends 0x34 then 0x12. The GetLe readers
// below undo this. They read without bounds checks, so callers must check sizes first.
void PutLe16(std::string& out, uint16_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>(v >> 8);
}
void PutLe32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}
void PutLe64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}
uint16_t GetLe16(std::string_view s, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) |
                               (static_cast<uint8_t>(s[at + 1]) << 8));
}
uint32_t GetLe32(std::string_view s, size_t at) {
  return static_cast<uint32_t>(GetLe16(s, at)) | (static_cast<uint32_t>(GetLe16(s, at + 2)) << 16);
}
uint64_t GetLe64(std::string_view s, size_t at) {
  return static_cast<uint64_t>(GetLe32(s, at)) | (static_cast<uint64_t>(GetLe32(s, at + 4)) << 32);
}

// The shift counts used below lie between 3 and 19, so `32 - s` never reaches 32, which would be
// undefined for a 32-bit value.
uint32_t Rotl(uint32_t v, int s) { return (v << s) | (v >> (32 - s)); }

}  // namespace

// Padding appends 0x80, then zeros up to 56 mod 64, then the bit length as 64-bit little-endian.
// Example: 3 bytes pad to one 64-byte block; 56 bytes need two blocks (57 bytes pad to 120, plus
// 8).
void Md4Digest(std::string_view data, uint8_t digest[16]) {
  std::string msg(data);
  const uint64_t bits = static_cast<uint64_t>(data.size()) * 8;
  msg += '\x80';
  while (msg.size() % 64 != 56) msg += '\0';
  PutLe64(msg, bits);
  uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  for (size_t block = 0; block < msg.size(); block += 64) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = GetLe32(msg, block + 4 * i);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
    auto f = [](uint32_t p, uint32_t q, uint32_t r) { return (p & q) | (~p & r); };
    auto g = [](uint32_t p, uint32_t q, uint32_t r) { return (p & q) | (p & r) | (q & r); };
    auto hh = [](uint32_t p, uint32_t q, uint32_t r) { return p ^ q ^ r; };
    static constexpr int kS1[4] = {3, 7, 11, 19}, kS2[4] = {3, 5, 9, 13}, kS3[4] = {3, 9, 11, 15};
    static constexpr int kOrder3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
    // Each step updates one register from the other three: a from (b, c, d), then d from
    // (a, b, c), c from (d, a, b) and b from (c, d, a).
    uint32_t* regs[4] = {&a, &d, &c, &b};
    // Round 1 takes the words in order. Round 2 takes them by column: i = 0, 1, 2, 3, 4 read x[0],
    // x[4], x[8], x[12], x[1]. Round 3 follows kOrder3.
    for (int i = 0; i < 16; ++i) {
      uint32_t& r = *regs[i % 4];
      const uint32_t p = *regs[(i + 3) % 4];
      const uint32_t q = *regs[(i + 2) % 4];
      const uint32_t t = *regs[(i + 1) % 4];
      r = Rotl(r + f(p, q, t) + x[i], kS1[i % 4]);
    }
    for (int i = 0; i < 16; ++i) {
      uint32_t& r = *regs[i % 4];
      const uint32_t p = *regs[(i + 3) % 4];
      const uint32_t q = *regs[(i + 2) % 4];
      const uint32_t t = *regs[(i + 1) % 4];
      r = Rotl(r + g(p, q, t) + x[(i % 4) * 4 + i / 4] + 0x5a827999u, kS2[i % 4]);
    }
    for (int i = 0; i < 16; ++i) {
      uint32_t& r = *regs[i % 4];
      const uint32_t p = *regs[(i + 3) % 4];
      const uint32_t q = *regs[(i + 2) % 4];
      const uint32_t t = *regs[(i + 1) % 4];
      r = Rotl(r + hh(p, q, t) + x[kOrder3[i]] + 0x6ed9eba1u, kS3[i % 4]);
    }
    // Each block's result is added to the chaining value, and the registers are written out
    // little-endian as the 16-byte digest.
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
  }
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<uint8_t>(h[i] >> (8 * j));
  }
}

// One-shot OpenSSL HMAC; the MAC is always 16 bytes, the MD5 output size.
void HmacMd5(const uint8_t* key, size_t keyLength, std::string_view data, uint8_t mac[16]) {
  unsigned int length = 16;
  HMAC(EVP_md5(), key, static_cast<int>(keyLength), reinterpret_cast<const uint8_t*>(data.data()),
       data.size(), mac, &length);
}

namespace {

// Windows-1252 from 0x80 to 0x9F; the bytes it leaves undefined stand for themselves.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

struct UpperRun {
  char16_t first;
  char16_t last;
  uint8_t step;
  int32_t offset;
};
constexpr UpperRun kUpperRuns[] = {
#include "transport/auth_ntlm_upcase_table.inc"
};

// After the search, low counts the runs whose first unit is at most the unit, so run low - 1 is
// the candidate. A unit before all runs, past the run's last unit, or off its step stays as it is.
// With step 2 only every other unit from first is mapped.
char16_t UpperUnit(char16_t unit) {
  // The runs are sorted and do not overlap: the last run starting at or before the unit.
  size_t low = 0, high = sizeof kUpperRuns / sizeof kUpperRuns[0];
  while (low < high) {
    const size_t mid = (low + high) / 2;
    if (kUpperRuns[mid].first <= unit) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  if (low == 0) return unit;
  const UpperRun& run = kUpperRuns[low - 1];
  if (unit > run.last || (unit - run.first) % run.step != 0) return unit;
  return static_cast<char16_t>(unit + run.offset);
}

}  // namespace

std::u16string CredentialText(std::string_view bytes) {
  std::u16string text;
  // Valid UTF-8 never needs more UTF-16 units than it has bytes, so bytes.size() + 1 zero-filled
  // units always fit. Reading stops at the first zero unit, which drops the unused tail and
  // anything after an embedded NUL.
  if (IsWellFormedUtf8(bytes)) {
    std::vector<char16_t> units(bytes.size() + 1);
    Utf8ToUtf16(bytes, units.data(), units.size());
    for (char16_t u : units) {
      if (u == 0) break;
      text += u;
    }
    return text;
  }
  // Not UTF-8: each byte is one character. Bytes 0x80 to 0x9F go through the table; all other
  // bytes map to the same code point, so 0xE9 becomes U+00E9.
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    text += byte >= 0x80 && byte < 0xA0 ? kWindows1252High[byte - 0x80] : char16_t{byte};
  }
  return text;
}

std::u16string UpperCaseUtf16(std::u16string text) {
  for (char16_t& unit : text) unit = UpperUnit(unit);
  return text;
}

namespace {

// Each unit is written low byte first: u"A" gives 0x41, 0x00.
std::string LeBytes(const std::u16string& units) {
  std::string bytes;
  bytes.reserve(units.size() * 2);
  for (char16_t u : units) {
    bytes += static_cast<char>(u & 0xff);
    bytes += static_cast<char>(u >> 8);
  }
  return bytes;
}

}  // namespace

std::string Utf16LeBytes(std::string_view text) { return LeBytes(CredentialText(text)); }

uint64_t NtlmFileTimeNow() {
  const auto since_1970 = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  // Microseconds since 1970 are shifted by the fixed offset to the FILETIME epoch, then multiplied
  // by 10 to give 100-nanosecond units.
  return (static_cast<uint64_t>(since_1970.count()) + 11644473600ull * 1000000ull) * 10ull;
}

void NtlmV2Hash(std::string_view user, std::string_view domain, std::string_view password,
                uint8_t hash[16]) {
  uint8_t nt_hash[16];
  // MD4 over the UTF-16LE password is the NT hash. It is the HMAC key below and is cleansed once
  // used.
  Md4Digest(Utf16LeBytes(password), nt_hash);
  // The user is upper-cased as characters, before the domain joins it.
  HmacMd5(nt_hash, sizeof nt_hash,
          LeBytes(UpperCaseUtf16(CredentialText(user)) + CredentialText(domain)), hash);
  OPENSSL_cleanse(nt_hash, sizeof nt_hash);
}

std::string BuildNtlmNegotiate() {
  const uint32_t flags = ntlm::kNegotiateUnicode | ntlm::kNegotiateOem | ntlm::kRequestTarget |
                         ntlm::kNegotiateNtlm | ntlm::kAlwaysSign | ntlm::kExtendedSessionSecurity |
                         ntlm::kNegotiateVersion;
  // Header layout: 8 bytes signature, 4 type, 4 flags, two 8-byte empty fields, then 8 bytes
  // version, 40 bytes in all. The empty fields therefore point at offset 40, the end of the
  // message.
  std::string message(kSignature, sizeof kSignature);
  PutLe32(message, 1);
  PutLe32(message, flags);
  for (int field = 0; field < 2; ++field) {  // no domain and no workstation supplied
    PutLe16(message, 0);
    PutLe16(message, 0);
    PutLe32(message, 40);
  }
  message.append(reinterpret_cast<const char*>(kVersion), sizeof kVersion);
  return message;
}

bool ReadNtlmChallenge(std::string_view message, NtlmChallenge& challenge) {
  challenge = NtlmChallenge();
  // 32 bytes cover the signature, the type, the target-name field (12 to 19), the flags (20 to 23)
  // and the server challenge (24 to 31). The target-info field at 40 is read only when at least 48
  // bytes exist.
  if (message.size() < 32 || std::memcmp(message.data(), kSignature, 8) != 0 ||
      GetLe32(message, 8) != 2) {
    return false;
  }
  // A field is a length and an offset; it must lie inside the message.
  auto field = [&](size_t at, std::string_view& out) {
    const uint64_t length = GetLe16(message, at);
    const uint64_t offset = GetLe32(message, at + 4);
    if (length == 0) return true;
    // Offset is checked first, so `message.size() - offset` cannot wrap. Example: in 100 bytes,
    // offset 90 with length 20 is rejected because 20 > 10.
    if (offset > message.size() || length > message.size() - offset) return false;
    out = message.substr(static_cast<size_t>(offset), static_cast<size_t>(length));
    return true;
  };
  std::string_view target_name;
  // The target name is only checked for bounds; it is not kept.
  if (!field(12, target_name)) return false;
  challenge.flags = GetLe32(message, 20);
  std::memcpy(challenge.serverChallenge, message.data() + 24, 8);
  if (message.size() >= 48 && (challenge.flags & ntlm::kNegotiateTargetInfo)) {
    std::string_view info;
    if (!field(40, info)) return false;
    challenge.targetInfo = std::string(info);
    // Attribute list: id, length, value, up to the end-of-list id 0.
    size_t at = 0;
    // The walk ends at id 0 or when fewer than 4 bytes remain. A length running past the list
    // rejects the whole challenge. A timestamp counts only with exactly 8 bytes.
    while (at + 4 <= info.size()) {
      const uint16_t id = GetLe16(info, at);
      const uint16_t length = GetLe16(info, at + 2);
      if (id == 0) break;
      if (length > info.size() - at - 4) return false;
      if (id == ntlm::kAvTimestamp && length == 8) {
        challenge.hasTimestamp = true;
        challenge.timestamp = GetLe64(info, at + 4);
      }
      at += 4 + static_cast<size_t>(length);
    }
  }
  return true;
}

std::string BuildNtlmAuthenticate(const NtlmChallenge& challenge, std::string_view user,
                                  std::string_view domain, std::string_view password,
                                  std::string_view workstation, const uint8_t clientChallenge[8],
                                  uint64_t nowFileTime) {
  uint8_t v2_hash[16];
  NtlmV2Hash(user, domain, password, v2_hash);
  const std::string server_challenge(reinterpret_cast<const char*>(challenge.serverChallenge), 8);
  const std::string client_challenge(reinterpret_cast<const char*>(clientChallenge), 8);

  // The blob is: 8-byte header, a timestamp (the server's when given, else now), the client
  // challenge, 4 zero bytes, the server's target info and 4 more zero bytes. The proof is HMAC-MD5
  // over the server challenge followed by the blob.
  std::string blob("\x01\x01\0\0\0\0\0\0", 8);
  PutLe64(blob, challenge.hasTimestamp ? challenge.timestamp : nowFileTime);
  blob += client_challenge;
  PutLe32(blob, 0);
  blob += challenge.targetInfo;
  PutLe32(blob, 0);
  uint8_t proof[16];
  HmacMd5(v2_hash, sizeof v2_hash, server_challenge + blob, proof);
  const std::string nt_response = std::string(reinterpret_cast<char*>(proof), 16) + blob;

  // With a server time the LM response is left as zeros; otherwise it is LMv2.
  std::string lm_response(24, '\0');
  // The LMv2 response is HMAC-MD5 over server and client challenges, followed by the client
  // challenge: 16 + 8 = 24 bytes, the same size as the zero-filled form.
  if (!challenge.hasTimestamp) {
    uint8_t lm[16];
    HmacMd5(v2_hash, sizeof v2_hash, server_challenge + client_challenge, lm);
    lm_response = std::string(reinterpret_cast<char*>(lm), 16) + client_challenge;
  }
  OPENSSL_cleanse(v2_hash, sizeof v2_hash);

  // With the server's Unicode flag, domain, user and workstation are sent as UTF-16LE; otherwise
  // their bytes go as given.
  const bool unicode = (challenge.flags & ntlm::kNegotiateUnicode) != 0;
  auto encode = [&](std::string_view text) {
    return unicode ? Utf16LeBytes(text) : std::string(text);
  };
  // Field order is LM, NT, domain, user, workstation, and an empty session key. The descriptors in
  // the header follow this order.
  const std::string fields[6] = {lm_response,  nt_response,         encode(domain),
                                 encode(user), encode(workstation), std::string()};
  const uint32_t kept = ntlm::kNegotiateUnicode | ntlm::kNegotiateOem | ntlm::kRequestTarget |
                        ntlm::kNegotiateNtlm | ntlm::kAlwaysSign | ntlm::kExtendedSessionSecurity |
                        ntlm::kNegotiateTargetInfo;
  // Only flags this client supports are echoed back from the server's. Version is always added,
  // and Unicode excludes OEM.
  uint32_t flags = (challenge.flags & kept) | ntlm::kNegotiateVersion;
  if (unicode) flags &= ~ntlm::kNegotiateOem;

  // 8 signature + 4 type + 6 × 8 field descriptors + 4 flags + 8 version = 72, so the first
  // payload field starts at offset 72.
  constexpr uint32_t kHeaderLength = 72;
  std::string message(kSignature, sizeof kSignature);
  PutLe32(message, 3);
  uint32_t offset = kHeaderLength;
  std::string payload;
  for (const std::string& field : fields) {
    // A field longer than 0xffff is cut, both in its length and in the payload. This keeps every
    // later offset pointing at its own bytes.
    const uint16_t length = static_cast<uint16_t>(field.size() > 0xffff ? 0xffff : field.size());
    PutLe16(message, length);
    PutLe16(message, length);
    PutLe32(message, offset);
    offset += length;
    payload.append(field, 0, length);
  }
  PutLe32(message, flags);
  message.append(reinterpret_cast<const char*>(kVersion), sizeof kVersion);
  return message + payload;
}
