// The machine environment of a Linux system: a file of NAME=value lines (/etc/environment by
// default), read by the login of every user. tzinstall records the installation directory and
// the server's Bin directory in it. Lines it does not change are written back exactly as they
// were; values may stand in double or single quotes and keep their quoting when changed.
#ifndef TZ_INSTALLER_ENVIRONMENT_FILE_H_
#define TZ_INSTALLER_ENVIRONMENT_FILE_H_

#include <optional>
#include <string>
#include <vector>

#include "installer/machine_environment.h"

class EnvironmentFile {
 public:
  explicit EnvironmentFile(std::string path) : path_(std::move(path)) {}

  // Reads the file; a missing file is an empty environment. False when it exists but cannot be
  // read.
  [[nodiscard]] bool Load();

  // The value of the last assignment of `name`, quotes removed; nothing when there is none.
  std::optional<std::string> Get(const std::string& name) const;

  // Changes the value of the last assignment of `name` in place, or appends an assignment.
  void Set(const std::string& name, const std::string& value);

  // Writes the file so that it is never seen half-written: a new file in the same directory,
  // flushed to disk, then renamed over the old one (keeping its owner, group and mode; 0644 for a
  // new file). False when any step fails; the old file is then unchanged.
  [[nodiscard]] bool Save() const;

  const std::string& path() const { return path_; }

 private:
  struct Line {
    std::string text;        // the line as read, without its line feed
    std::string name;        // empty when the line assigns nothing
    size_t value_begin = 0;  // the value inside text, quotes excluded
    size_t value_end = 0;
  };
  static Line Parse(std::string text);
  int Find(const std::string& name) const;

  std::string path_;
  std::vector<Line> lines_;
};

// Separates the directories of PATH.
inline constexpr char kPathListSeparator = ':';

// The machine environment file unless TZINSTALL_ENV_FILE names another.
inline constexpr const char* kDefaultEnvironmentFile = "/etc/environment";
inline constexpr const char* kEnvironmentFileVariable = "TZINSTALL_ENV_FILE";
// The PATH an environment file without one stands for: the search path the service manager
// and the login give processes by default.
inline constexpr const char* kSystemPath =
    "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

#endif  // TZ_INSTALLER_ENVIRONMENT_FILE_H_
