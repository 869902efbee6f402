// Build-time helper of tzcmd: writes the header that lists every local command as
// "LOCAL:CLASS:COMMAND", read from the library's own command table. tzcmd sees only tzc.h, so
// its completion gets the names through this generated header.
#include <cstdio>
#include <fstream>
#include <string>

#include "commands.h"
#include "core/dispatcher.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: tzcmd_list_commands OUTPUT_HEADER\n", stderr);
    return 2;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << "// Generated at build time from the library's table of local commands; do not edit.\n"
         "#ifndef TZCMD_LOCAL_COMMAND_NAMES_H_\n"
         "#define TZCMD_LOCAL_COMMAND_NAMES_H_\n\n"
         "inline constexpr const char* kLocalCommandNames[] = {\n";
  for (const TzLocalCommand& entry : LocalCommandTable()) {
    out << "    \"LOCAL:" << entry.className << ':' << entry.command << "\",\n";
  }
  out << "};\n\n#endif  // TZCMD_LOCAL_COMMAND_NAMES_H_\n";
  out.close();
  if (!out) {
    std::fprintf(stderr, "tzcmd_list_commands: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
