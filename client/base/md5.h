// MD5 (RFC 1321) for the digests the library computes itself: primary-key index entries,
// session control values and Md5Hex. Kept in the library because it runs once per key of every
// primary index, where a general digest interface's set-up costs more than the digest.
#ifndef TZC_OBJECTS_MD5_H_
#define TZC_OBJECTS_MD5_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

// The 16-byte digest of `length` bytes at `data`.
void Md5Digest(const void* data, size_t length, uint8_t digest[16]);

// The digests of count texts at once, digests[i] for texts[i] (each text's bytes as they are,
// NULs included). Short texts (one 64-byte block, up to 55 bytes: the usual primary key) are
// digested eight side by side in vector registers; longer ones one at a time.
void Md5DigestMany(const std::string_view* texts, size_t count, uint8_t (*digests)[16]);

#endif  // TZC_OBJECTS_MD5_H_
