// TzPackage unpacks one package file into a destination directory: it decompresses the package
// next to the destination into a temporary text, checks its header and carries out its records
// (create and empty directories, write files byte for byte, convert text files to the
// platform's line ends). Used by tzinstall for the server's two packages.
#ifndef TZ_INSTALLER_TZ_PACKAGE_H_
#define TZ_INSTALLER_TZ_PACKAGE_H_

#include <cstdio>
#include <string>

class TzPackage {
 public:
  // Progress messages go to `out` (the console) when an installation is verbose.
  explicit TzPackage(FILE* out = stdout) : out_(out) {}

  // Installs `package_path` into `destination` (created, one level, when missing). True on
  // success; on failure ErrorText() says why, and files written so far stay in place. The
  // temporary text is removed on every path. Entries that would land outside the destination
  // (absolute names, ".." components, links leading out) are refused before anything of them
  // is written.
  [[nodiscard]] bool Install(const std::string& package_path, const std::string& destination,
                             bool verbose);

  // The cause of the last failed installation; empty after a successful one.
  const std::string& ErrorText() const { return error_text_; }

 private:
  FILE* out_;
  std::string error_text_;
};

#endif  // TZ_INSTALLER_TZ_PACKAGE_H_
