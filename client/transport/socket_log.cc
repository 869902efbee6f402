// The socket log: every byte a TzSocket moves, appended with short marker lines to the file
// the connect string names (SocketLog), with credentials masked in what is sent.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "base/file_util.h"
#include "base/text.h"
#include "transport/socket.h"

// Opens the log on the first bytes, appending in text mode, and flushes after each call; when the
// open fails the bytes are dropped and the next call tries to open again, since logStream stays
// null.
void TzSocket::LogBytes(const char* bytes, int64_t length) {
  if (logFile.empty() || bytes == nullptr) return;
  if (length < 0) length = static_cast<int64_t>(std::strlen(bytes));
  if (length == 0) return;
  if (logStream == nullptr) {
    logStream.reset(OpenFileShared(logFile, "at"));
    if (logStream == nullptr) return;
  }
  std::fwrite(bytes, 1, static_cast<size_t>(length), logStream.get());
  std::fflush(logStream.get());
}

// Masks a copy character for character, so the length holds: "Authorization: Basic abc\r\n"
// becomes "Authorization: *********\r\n". Header names count only at the start of a line and match
// without regard to case.
std::string MaskCredentials(const char* data, int length) {
  std::string copy(data, static_cast<size_t>(length));
  static constexpr std::string_view kHeaders[] = {
      "Authorization:", "Proxy-Authorization:", "Tz_Password:", "Tz_New_Password:",
      "Tz_New_Password_Confirm:"};
  static constexpr std::string_view kFields[] = {
      "&TZ_PASSWORD=", "&TZ_NEW_PASSWORD=", "&TZ_NEW_PASSWORD_CONFIRM="};
  // The view stays valid while copy is masked, because no write changes its size.
  const std::string_view text(copy);
  for (size_t line = 0; line < copy.size();) {
    for (std::string_view name : kHeaders) {
      if (text.size() - line >= name.size() && EqualsNoCase(text.substr(line, name.size()), name)) {
        size_t at = line + name.size();
        while (at < copy.size() && copy[at] == ' ') ++at;
        for (; at < copy.size() && copy[at] != '\r' && copy[at] != '\n'; ++at) copy[at] = '*';
        break;
      }
    }
    const size_t next = copy.find('\n', line);
    if (next == std::string::npos) break;
    line = next + 1;
  }
  // Fields are found anywhere, each only right after an '&', and the search resumes past the
  // masked value: "a=1&TZ_PASSWORD=xy z" becomes "a=1&TZ_PASSWORD=** z".
  for (std::string_view field : kFields) {
    size_t from = 0;
    for (;;) {
      const size_t hit = FindNoCase(std::string_view(copy).substr(from), field);
      if (hit == std::string_view::npos) break;
      size_t at = from + hit + field.size();
      for (; at < copy.size() && copy[at] != '&' && copy[at] != ' ' && copy[at] != '\r' &&
             copy[at] != '\n';
           ++at) {
        copy[at] = '*';
      }
      from = at;
    }
  }
  return copy;
}
