/*
 * Copies argv as given into strings; a negative argc yields none.
 */
#include "arguments.h"

namespace tztool {

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + (argc > 0 ? argc : 0));
}

}  // namespace tztool
