// A plain transcription of the 1988 LZHUF program (Yoshizaki's adaptive Huffman coding over
// Okumura's LZSS) with our parameters, kept deliberately close to the original: 16-bit bit
// buffers, byte-at-a-time input, linear searches. The tests compare the library's codec with it
// and it produced the golden files. Two faults of the original are mended: the tree rebuild
// shifts whole elements (the original shifts 2 bytes per element), and Huffman codes longer
// than 16 bits are written whole (the original keeps only 16 of their bits).
#ifndef TZC_TESTS_SUPPORT_LZHUF_REFERENCE_H_
#define TZC_TESTS_SUPPORT_LZHUF_REFERENCE_H_

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace lzhuf_reference {

// Encode and Decode rebuild the trees but leave the bit buffers as they were; the free functions
// below use a fresh Codec for each call.
class Codec {
 public:
  // N is the window size, a power of two so that & (N - 1) wraps ring positions. F is the longest
  // match, and matches of THRESHOLD bytes or fewer go out as literals.
  static constexpr int N = 4096;
  static constexpr int F = 10;
  static constexpr int THRESHOLD = 2;
  // NIL is one past the last window position and marks an empty tree link.
  static constexpr int NIL = N;
  // N_CHAR = 256 - 2 + 10 = 264 symbols: bytes 0..255, plus match lengths 3..10 as symbols
  // 256..263. The tree has T = 527 nodes, with the root at R = 526.
  static constexpr int N_CHAR = 256 - THRESHOLD + F;
  static constexpr int T = N_CHAR * 2 - 1;
  static constexpr int R = T - 1;
  // Once the root's count reaches MAX_FREQ, update first halves every count through reconst.
  static constexpr unsigned MAX_FREQ = 0x8000;

  // Longest Huffman code written or read so far, and how often the tree was rebuilt.
  int longest_code = 0;
  int rebuilds = 0;

  // Output starts with the input size as four little-endian bytes; empty input yields just those
  // four.
  std::string Encode(std::string_view input) {
    in_ = input;
    in_pos_ = 0;
    out_.clear();
    uint32_t textsize = static_cast<uint32_t>(input.size());
    for (int b = 0; b < 4; ++b) out_.push_back(static_cast<char>(textsize >> (8 * b)));
    if (textsize == 0) return out_;
    StartHuff();
    InitTree();
    int s = 0, r = N - F, len, c, i;
    // The window starts as spaces and the first F bytes go in at r = N - F = 4086. The F strings
    // starting just before r are inserted so that early matches can refer to the spaces.
    for (i = s; i < r; i++) text_buf[i] = ' ';
    for (len = 0; len < F && (c = getc()) != -1; len++) text_buf[r + len] = (uint8_t)c;
    for (i = 1; i <= F; i++) InsertNode(r - i);
    InsertNode(r);
    do {
      // Near the end of input fewer than F bytes remain ahead, and a match may not run past them.
      if (match_length > len) match_length = len;
      // A match of THRESHOLD bytes or fewer goes out as one literal, and match_length 1 makes the
      // window advance by one byte.
      if (match_length <= THRESHOLD) {
        match_length = 1;
        EncodeChar(text_buf[r]);
      } else {
        // A length of 3 becomes symbol 256 and a length of 10 becomes symbol 263.
        EncodeChar(255 - THRESHOLD + match_length);
        EncodePosition(match_position);
      }
      int last_match_length = match_length;
      // Each byte read replaces the oldest window byte at s, and the string starting at the new r
      // is inserted.
      for (i = 0; i < last_match_length && (c = getc()) != -1; i++) {
        DeleteNode(s);
        text_buf[s] = (uint8_t)c;
        // The first F - 1 bytes are mirrored past N, so comparing F bytes from a position near the
        // end needs no wrap.
        if (s < F - 1) text_buf[s + N] = (uint8_t)c;
        s = (s + 1) & (N - 1);
        r = (r + 1) & (N - 1);
        InsertNode(r);
      }
      // Once input runs out, the window keeps sliding for the rest of the match while len counts
      // down the bytes left to code.
      while (i++ < last_match_length) {
        DeleteNode(s);
        s = (s + 1) & (N - 1);
        r = (r + 1) & (N - 1);
        if (--len) InsertNode(r);
      }
    } while (len > 0);
    // Flushes a last partial byte; Putcode keeps its pending bits at the top of putbuf.
    if (putlen) out_.push_back(static_cast<char>(putbuf >> 8));
    return out_;
  }

  // Decodes like the original: past the end of the input every bit is 0, and the final match
  // is cut at the announced length.
  std::string Decode(std::string_view input) {
    in_ = input;
    in_pos_ = 0;
    out_.clear();
    uint32_t textsize = 0;
    // A header shorter than four bytes reads its missing bytes as 0.
    for (int b = 0; b < 4; ++b) {
      int c = getc();
      textsize |= static_cast<uint32_t>(c < 0 ? 0 : c) << (8 * b);
    }
    if (textsize == 0) return out_;
    StartHuff();
    int i, j, k, r, c;
    for (i = 0; i < N - F; i++) text_buf[i] = ' ';
    r = N - F;
    for (uint32_t count = 0; count < textsize;) {
      c = DecodeChar();
      if (c < 256) {
        out_.push_back((char)c);
        text_buf[r++] = (uint8_t)c;
        r &= (N - 1);
        count++;
      } else {
        // Positions are sent as distance minus one, hence the extra - 1. Symbol c becomes length c
        // - 253, so 256 gives 3.
        i = (r - DecodePosition() - 1) & (N - 1);
        j = c - 255 + THRESHOLD;
        for (k = 0; k < j && count < textsize; k++) {
          c = text_buf[(i + k) & (N - 1)];
          out_.push_back((char)c);
          text_buf[r++] = (uint8_t)c;
          r &= (N - 1);
          count++;
        }
      }
    }
    return out_;
  }

 private:
  int getc() { return in_pos_ < in_.size() ? (uint8_t)in_[in_pos_++] : -1; }

  // LZSS
  uint8_t text_buf[N + F - 1] = {};
  // The trees hold window positions ordered by their F-byte strings, and rson[N + 1 + b] is the
  // root for strings starting with byte b. dad[NIL] exists so that setting the parent of an empty
  // child needs no check.
  int match_position = 0, match_length = 0, lson[N + 1] = {}, rson[N + 257] = {}, dad[N + 1] = {};

  void InitTree() {
    int i;
    for (i = N + 1; i <= N + 256; i++) rson[i] = NIL;
    for (i = 0; i < N; i++) dad[i] = NIL;
  }

  // Inserts the string at r and leaves its longest match in match_length and match_position, as
  // distance minus one; among equal lengths the nearer one wins. cmp starts at 1 so the walk
  // leaves the root to the right. A full F-byte match puts r in p's place with p's links, and p
  // leaves the tree.
  void InsertNode(int r) {
    int i, p, cmp;
    uint8_t* key;
    unsigned c;
    cmp = 1;
    key = &text_buf[r];
    p = N + 1 + key[0];
    rson[r] = lson[r] = NIL;
    match_length = 0;
    for (;;) {
      if (cmp >= 0) {
        if (rson[p] != NIL) {
          p = rson[p];
        } else {
          rson[p] = r;
          dad[r] = p;
          return;
        }
      } else {
        if (lson[p] != NIL) {
          p = lson[p];
        } else {
          lson[p] = r;
          dad[r] = p;
          return;
        }
      }
      for (i = 1; i < F; i++)
        if ((cmp = key[i] - text_buf[p + i]) != 0) break;
      if (i > THRESHOLD) {
        if (i > match_length) {
          match_position = ((r - p) & (N - 1)) - 1;
          if ((match_length = i) >= F) break;
        }
        if (i == match_length) {
          if ((c = ((r - p) & (N - 1)) - 1) < (unsigned)match_position) match_position = (int)c;
        }
      }
    }
    dad[r] = dad[p];
    lson[r] = lson[p];
    rson[r] = rson[p];
    dad[lson[p]] = r;
    dad[rson[p]] = r;
    if (rson[dad[p]] == p)
      rson[dad[p]] = r;
    else
      lson[dad[p]] = r;
    dad[p] = NIL;
  }

  void DeleteNode(int p) {
    int q;
    // A position that is not in the tree is skipped.
    if (dad[p] == NIL) return;
    if (rson[p] == NIL)
      q = lson[p];
    else if (lson[p] == NIL)
      q = rson[p];
    else {
      // With two children, p's place goes to the rightmost node of its left subtree, which is
      // first unlinked from where it was.
      q = lson[p];
      if (rson[q] != NIL) {
        do {
          q = rson[q];
        } while (rson[q] != NIL);
        rson[dad[q]] = lson[q];
        dad[lson[q]] = dad[q];
        lson[q] = lson[p];
        dad[lson[p]] = q;
      }
      rson[q] = rson[p];
      dad[rson[p]] = q;
    }
    dad[q] = dad[p];
    if (rson[dad[p]] == p)
      rson[dad[p]] = q;
    else
      lson[dad[p]] = q;
    dad[p] = NIL;
  }

  // Huffman coding
  static constexpr uint8_t p_len[64] = {
      0x03, 0x04, 0x04, 0x04, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x06,
      0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x07, 0x07,
      0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07,
      0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x08, 0x08, 0x08, 0x08,
      0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08};
  // Both tables are indexed by the upper 6 bits of a 12-bit position (c >> 6, 0..63). p_len gives
  // how many top bits of p_code are written.
  static constexpr uint8_t p_code[64] = {
      0x00, 0x20, 0x30, 0x40, 0x50, 0x58, 0x60, 0x68, 0x70, 0x78, 0x80, 0x88, 0x90,
      0x94, 0x98, 0x9C, 0xA0, 0xA4, 0xA8, 0xAC, 0xB0, 0xB4, 0xB8, 0xBC, 0xC0, 0xC2,
      0xC4, 0xC6, 0xC8, 0xCA, 0xCC, 0xCE, 0xD0, 0xD2, 0xD4, 0xD6, 0xD8, 0xDA, 0xDC,
      0xDE, 0xE0, 0xE2, 0xE4, 0xE6, 0xE8, 0xEA, 0xEC, 0xEE, 0xF0, 0xF1, 0xF2, 0xF3,
      0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF};

  // The original's decoding tables, written out by ranges of the first byte.
  static void DecodeTable(unsigned b, unsigned* code, unsigned* len) {
    if (b < 0x20) {
      *code = 0;
      *len = 3;
    } else if (b < 0x50) {
      *code = (b >> 4) - 1;
      *len = 4;
    } else if (b < 0x90) {
      *code = (b >> 3) - 6;
      *len = 5;
    } else if (b < 0xC0) {
      *code = (b >> 2) - 24;
      *len = 6;
    } else if (b < 0xF0) {
      *code = (b >> 1) - 72;
      *len = 7;
    } else {
      *code = b - 192;
      *len = 8;
    }
  }

  // freq[T] = 0xffff stops update's scan. prnt maps each node to its parent, and each symbol's
  // leaf at c + T to its node. son of an internal node is the first of two adjacent children, and
  // son >= T marks a leaf holding symbol son - T.
  uint16_t freq[T + 1] = {};
  int prnt[T + N_CHAR] = {};
  int son[T] = {};
  uint16_t getbuf = 0;
  uint8_t getlen = 0;
  uint16_t putbuf = 0;
  uint8_t putlen = 0;

  // Keeps at least 9 bits in getbuf by adding whole bytes below the bits it holds; past the input
  // they are 0. The bit returned is the top one.
  int GetBit() {
    int i;
    while (getlen <= 8) {
      if ((i = getc()) < 0) i = 0;
      getbuf |= (uint16_t)(i << (8 - getlen));
      getlen += 8;
    }
    i = getbuf;
    getbuf <<= 1;
    getlen--;
    return (i & 0x8000) ? 1 : 0;
  }

  int GetByte() {
    int i;
    while (getlen <= 8) {
      if ((i = getc()) < 0) i = 0;
      getbuf |= (uint16_t)(i << (8 - getlen));
      getlen += 8;
    }
    i = getbuf;
    getbuf <<= 8;
    getlen -= 8;
    return (i >> 8) & 0xFF;
  }

  // Writes the top l bits of the 16-bit c (l <= 16), exactly as the original's 16-bit buffer.
  void Putcode(int l, uint16_t c) {
    // Example: with putlen 5 and l 14, putlen reaches 19, so two bytes go out. The 3 leftover bits
    // of c are shifted up by 14 - 3 = 11 to the top of putbuf.
    putbuf |= (uint16_t)(c >> putlen);
    if ((putlen += l) >= 8) {
      out_.push_back((char)(putbuf >> 8));
      if ((putlen -= 8) >= 8) {
        out_.push_back((char)putbuf);
        putlen -= 8;
        putbuf = (uint16_t)(c << (l - putlen));
      } else {
        putbuf <<= 8;
      }
    }
  }

  // Every symbol starts at count 1 and adjacent nodes are paired upward, so counts stay
  // nondecreasing by index with the root last.
  void StartHuff() {
    int i, j;
    for (i = 0; i < N_CHAR; i++) {
      freq[i] = 1;
      son[i] = i + T;
      prnt[i + T] = i;
    }
    i = 0;
    j = N_CHAR;
    while (j <= R) {
      freq[j] = freq[i] + freq[i + 1];
      son[j] = i;
      prnt[i] = prnt[i + 1] = j;
      i += 2;
      j++;
    }
    freq[T] = 0xffff;
    // The root's parent is 0, which ends update's climb.
    prnt[R] = 0;
  }

  void reconst() {
    int i, j, k;
    unsigned f, l;
    ++rebuilds;
    j = 0;
    // Gathers the leaves into the first N_CHAR slots with their counts halved and rounded up, so
    // none drops to 0; 5 becomes 3.
    for (i = 0; i < T; i++) {
      if (son[i] >= T) {
        freq[j] = (freq[i] + 1) / 2;
        son[j] = son[i];
        j++;
      }
    }
    // Each parent of nodes i and i + 1 is inserted where its count keeps the order, shifting the
    // nodes above it.
    for (i = 0, j = N_CHAR; j < T; i += 2, j++) {
      k = i + 1;
      f = freq[j] = freq[i] + freq[k];
      for (k = j - 1; f < freq[k]; k--) {
      }
      k++;
      l = (j - k);  // elements, not bytes
      std::memmove(&freq[k + 1], &freq[k], l * sizeof freq[0]);
      freq[k] = (uint16_t)f;
      std::memmove(&son[k + 1], &son[k], l * sizeof son[0]);
      son[k] = i;
    }
    // Parent links are rebuilt last, since the shifts moved nodes.
    for (i = 0; i < T; i++) {
      if ((k = son[i]) >= T) {
        prnt[k] = i;
      } else {
        prnt[k] = prnt[k + 1] = i;
      }
    }
  }

  void update(int c) {
    int i, j, l;
    unsigned k;
    // Counts up from symbol c's leaf to the root. A node whose new count passes its successor's
    // swaps places, and children, with the last node still holding its old count, then goes on
    // from there.
    if (freq[R] == MAX_FREQ) reconst();
    c = prnt[c + T];
    do {
      k = ++freq[c];
      if (k > freq[l = c + 1]) {
        while (k > freq[++l]) {
        }
        l--;
        freq[c] = freq[l];
        freq[l] = (uint16_t)k;
        i = son[c];
        prnt[i] = l;
        if (i < T) prnt[i + 1] = l;
        j = son[l];
        son[l] = i;
        prnt[j] = c;
        if (j < T) prnt[j + 1] = c;
        son[c] = j;
        c = l;
      }
    } while ((c = prnt[c]) != 0);
  }

  void EncodeChar(unsigned c) {
    uint32_t i = 0;  // 32 bits wide so that codes longer than 16 bits survive
    // Climbs from the leaf to the root, taking each node's low index bit as a code bit. Each bit
    // enters at the top of i, so the bit nearest the root comes first.
    int j = 0, k = prnt[c + T];
    do {
      i >>= 1;
      if (k & 1) i += 0x80000000u;
      j++;
    } while ((k = prnt[k]) != R);
    if (j > longest_code) longest_code = j;
    if (j <= 16) {
      Putcode(j, (uint16_t)(i >> 16));
    } else {
      Putcode(16, (uint16_t)(i >> 16));
      Putcode(j - 16, (uint16_t)i);
    }
    update((int)c);
  }

  void EncodePosition(unsigned c) {
    // The upper 6 bits use the tables' variable-length code and the lower 6 go out raw; 100 gives
    // table entry 1, then raw bits 36.
    unsigned i = c >> 6;
    Putcode(p_len[i], (uint16_t)((unsigned)p_code[i] << 8));
    Putcode(6, (uint16_t)((c & 0x3f) << 10));
  }

  int DecodeChar() {
    // Starts at the root's first child; each bit picks son[c] or son[c] + 1 until an index at or
    // past T, which is a leaf.
    unsigned c = son[R];
    int depth = 0;
    while (c < T) {
      c += GetBit();
      c = son[c];
      ++depth;
    }
    if (depth > longest_code) longest_code = depth;
    c -= T;
    update((int)c);
    return (int)c;
  }

  int DecodePosition() {
    unsigned i, j, c, code, len;
    i = GetByte();
    DecodeTable(i, &code, &len);
    c = code << 6;
    // A byte carries 8 - len of the 6 raw bits, so len - 2 more bits are shifted in to complete
    // them in i's low 6 bits.
    j = len - 2;
    while (j--) i = (i << 1) + GetBit();
    return (int)(c | (i & 0x3f));
  }

  std::string_view in_;
  size_t in_pos_ = 0;
  std::string out_;
};

// Fresh state for every call, like one run of the original program.
inline std::string Encode(std::string_view input, int* longest_code = nullptr,
                          int* rebuilds = nullptr) {
  // Codec holds arrays of thousands of ints, so it is made on the heap.
  auto codec = std::make_unique<Codec>();
  std::string out = codec->Encode(input);
  if (longest_code) *longest_code = codec->longest_code;
  if (rebuilds) *rebuilds = codec->rebuilds;
  return out;
}

inline std::string Decode(std::string_view input) {
  auto codec = std::make_unique<Codec>();
  return codec->Decode(input);
}

}  // namespace lzhuf_reference

#endif  // TZC_TESTS_SUPPORT_LZHUF_REFERENCE_H_
