// tzlzh: the command-line face of the LZHUF codec. `tzlzh c INPUT OUTPUT` compresses,
// `tzlzh d INPUT OUTPUT` decompresses; the exit status is the codec's result code (0 success).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/lzhuf.h"
#include "base/platform.h"
#include "tzc.h"

namespace {

constexpr int kUsageStatus = 2;

const char* Describe(int rc) {
  switch (rc) {
    case kLzhufOk:
      return "done";
    case kLzhufCannotOpen:
      return "a file cannot be opened or read";
    case kLzhufEmpty:
      return "nothing to do: the input is empty";
    case kLzhufTruncated:
      return "the compressed input is truncated";
    case kLzhufWriteFailed:
      return "writing the output failed";
    default:
      return "unknown result";
  }
}

constexpr const char* kUsage =
    "usage: tzlzh c|d INPUT OUTPUT\n"
    "       tzlzh -h | --help | --version\n"
    "  c  compress INPUT into OUTPUT\n"
    "  d  decompress INPUT into OUTPUT\n"
    "The exit status is the codec's result code: 0 success, 1 a file cannot be\n"
    "opened, 117 empty input, 143 truncated input, 145 write failure; 2 for bad arguments.\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    // The codec is the library's own code, built into this program from the same tree.
    std::printf("tzlzh %s\nlibtzc %s\n", TZC_VERSION, TZC_VERSION);
    return 0;
  }
  if (argc != 4 || std::strlen(argv[1]) != 1 || (argv[1][0] != 'c' && argv[1][0] != 'd')) {
    std::fputs(kUsage, stderr);
    return kUsageStatus;
  }
  const std::vector<std::string> args = platform::ProgramArguments(argc, argv);
  const int rc = argv[1][0] == 'c' ? LzhufCompressFile(args[2], args[3])
                                   : LzhufDecompressFile(args[2], args[3]);
  if (rc != kLzhufOk) std::fprintf(stderr, "tzlzh: %s (%d)\n", Describe(rc), rc);
  return rc;
}
