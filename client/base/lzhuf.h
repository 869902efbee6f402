// LZHUF compression of whole files: a 4-byte length header followed by LZSS symbols (4096-byte
// window, matches of 3 to 10 bytes found with binary search trees) coded by an adaptive Huffman
// tree. Used by the file objects' compress commands and by the installer to unpack packages.
// The layout is in doc/lzhuf_format.md; the output is bit-exact with every other writer of it.
#ifndef TZC_BASE_LZHUF_H_
#define TZC_BASE_LZHUF_H_

#include <cstdio>
#include <string>
#include <string_view>

// Result codes of the codec. Callers treat anything but kLzhufOk as failure.
enum TzLzhufResult : int {
  kLzhufOk = 0,
  // A file cannot be opened (missing, unreadable, a directory, source and destination are the
  // same file), the source cannot be read to its end, or it is 4 GiB or longer.
  kLzhufCannotOpen = 1,
  // Compressing: the source is empty (the destination holds a zero header). Decompressing: the
  // header announces 0 bytes.
  kLzhufEmpty = 117,
  // The compressed stream ends early: the 4-byte header is incomplete, or the data runs out
  // before the announced length has been produced (the output then holds what was decoded).
  kLzhufTruncated = 143,
  // A write to the destination failed.
  kLzhufWriteFailed = 145,
};

// Compresses the file `source` into `destination` (created or truncated). Both files are closed
// on every return path; on failure the destination is left as far as it was written.
[[nodiscard]] int LzhufCompressFile(const std::string& source, const std::string& destination);

// Decompresses the file `source` into `destination` (created or truncated); writes at most the
// announced number of bytes.
[[nodiscard]] int LzhufDecompressFile(const std::string& source, const std::string& destination);

// Decompresses from the open stream `source` into the open stream `destination` (both binary,
// owned and closed by the caller, which also chose how they were opened); the destination is
// flushed. Same result codes as LzhufDecompressFile.
[[nodiscard]] int LzhufDecompressStream(FILE* source, FILE* destination);

// The same codec between memory buffers. `output` is replaced by the result (on failure it
// holds what was produced so far). Same result codes; kLzhufWriteFailed cannot happen.
[[nodiscard]] int LzhufCompress(std::string_view input, std::string& output);
[[nodiscard]] int LzhufDecompress(std::string_view input, std::string& output);

#endif  // TZC_BASE_LZHUF_H_
