// Constants of the LZHUF stream: a 4-byte little-endian length followed by LZSS symbols coded
// with an adaptive Huffman tree, match positions with a fixed prefix code. Every number here is
// part of the format; streams are exchanged with other programs. See doc/lzhuf_format.md.
#ifndef TZC_BASE_LZHUF_FORMAT_H_
#define TZC_BASE_LZHUF_FORMAT_H_

#include <cstdint>

namespace lzhuf {

// Sliding window ("N" in the published algorithm); positions are taken modulo this size.
inline constexpr int kWindowSize = 4096;
// Longest match ("F"; the published program uses 60, our streams use 10).
inline constexpr int kMaxMatch = 10;
// Matches of this length or shorter are sent as literals ("THRESHOLD").
inline constexpr int kThreshold = 2;
// The empty link of the search trees ("NIL").
inline constexpr int kNil = kWindowSize;
// Window positions 0 .. kWindowSize - kMaxMatch - 1 start filled with this byte.
inline constexpr uint8_t kWindowFillByte = 0x20;
inline constexpr int kFirstPosition = kWindowSize - kMaxMatch;  // 4086

// Huffman alphabet: 256 literals and the match lengths kThreshold + 1 .. kMaxMatch ("N_CHAR").
inline constexpr int kSymbolCount = 256 - kThreshold + kMaxMatch;  // 264
// Node count of the Huffman tree ("T") and index of its root ("R").
inline constexpr int kTreeSize = 2 * kSymbolCount - 1;  // 527
inline constexpr int kRoot = kTreeSize - 1;             // 526
// The tree is rebuilt with halved counts when the root count reaches this value ("MAX_FREQ").
inline constexpr uint32_t kMaxFrequency = 0x8000;
// Count stored past the last node so the reordering search always stops.
inline constexpr uint32_t kFrequencySentinel = 0xFFFF;

// Symbol of a match of length L (kThreshold < L <= kMaxMatch).
inline constexpr int MatchSymbol(int length) { return 255 - kThreshold + length; }
inline constexpr int MatchLength(int symbol) { return symbol - 255 + kThreshold; }

// Length of the stream header: the uncompressed length, unsigned 32-bit little-endian.
inline constexpr int kHeaderSize = 4;

// Prefix code of the upper 6 bits of a 12-bit match position: code length in bits and the code
// left-aligned in a byte. The lower 6 bits follow verbatim.
inline constexpr int kPositionLowBits = 6;
inline constexpr uint8_t kPositionCodeLength[64] = {
    3, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 7, 7, 7, 7, 7, 7, 7, 7,
    7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8};
inline constexpr uint8_t kPositionCode[64] = {
    0x00, 0x20, 0x30, 0x40, 0x50, 0x58, 0x60, 0x68, 0x70, 0x78, 0x80, 0x88, 0x90, 0x94, 0x98, 0x9C,
    0xA0, 0xA4, 0xA8, 0xAC, 0xB0, 0xB4, 0xB8, 0xBC, 0xC0, 0xC2, 0xC4, 0xC6, 0xC8, 0xCA, 0xCC, 0xCE,
    0xD0, 0xD2, 0xD4, 0xD6, 0xD8, 0xDA, 0xDC, 0xDE, 0xE0, 0xE2, 0xE4, 0xE6, 0xE8, 0xEA, 0xEC, 0xEE,
    0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF};

}  // namespace lzhuf

#endif  // TZC_BASE_LZHUF_FORMAT_H_
