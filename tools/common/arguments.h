// The arguments of a program that sees only tzc.h, as UTF-8: argv as given on POSIX; on Windows
// read again from the UTF-16 command line, since argv holds them in the system code page, which
// loses letters.
#ifndef TZ_TOOLS_COMMON_ARGUMENTS_H_
#define TZ_TOOLS_COMMON_ARGUMENTS_H_

#include <string>
#include <vector>

namespace tztool {

std::vector<std::string> Utf8Arguments(int argc, char** argv);

// The same, kept alive for the program's run, with a null-terminated argv over it (for getopt).
class Utf8Argv {
 public:
  Utf8Argv(int argc, char** argv) : arguments_(Utf8Arguments(argc, argv)) {
    for (std::string& argument : arguments_) pointers_.push_back(argument.data());
    pointers_.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(arguments_.size()); }
  char** argv() { return pointers_.data(); }

 private:
  std::vector<std::string> arguments_;
  std::vector<char*> pointers_;
};

}  // namespace tztool

#endif  // TZ_TOOLS_COMMON_ARGUMENTS_H_
