// Received bodies moved, or else copied, onto the files that keep them.
#include "exchange/received_body.h"

#include "base/file_util.h"
#include "base/platform.h"

bool MoveReceivedBodyFile(TzData& part, const std::string& path) {
  if (path.empty() || !part.ownsBodyFile || !platform::MoveFileOver(part.bodyFile, path)) {
    return false;
  }
  part.bodyFile.clear();
  part.ownsBodyFile = false;
  return true;
}

bool StoreReceivedBodyFile(TzData& part, const std::string& path) {
  if (path.empty()) return false;
  return MoveReceivedBodyFile(part, path) || CopyWholeFile(part.bodyFile, path);
}
