// tzd: shows the debug output of a server session. Usage: tzd [options]; tzd -h for the options.
#include "console.h"

int main(int argc, char** argv) {
  tzd::Arguments args(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
  return tzd::RunTzd(args);
}
