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

// Messages that Md5Lanes digests side by side, and the longest such message (one that fits in
// one block with its padding).
inline constexpr size_t kMd5Lanes = 8;
inline constexpr size_t kMd5LaneMaxLength = 55;

// The digests of count (at most kMd5Lanes) messages of at most kMd5LaneMaxLength bytes each,
// the same as Md5Digest gives, computed together: a primary index built from many short keys
// takes most of its time here.
void Md5Lanes(const uint8_t* const messages[], const size_t lengths[], size_t count,
              uint8_t digests[][16]);

// The digests of count texts at once, digests[i] for texts[i] (each text's bytes as they are,
// NULs included). Short texts (one 64-byte block, up to 55 bytes: the usual primary key) go
// through Md5Lanes in groups; longer ones one at a time.
void Md5DigestMany(const std::string_view* texts, size_t count, uint8_t (*digests)[16]);

#endif  // TZC_OBJECTS_MD5_H_
