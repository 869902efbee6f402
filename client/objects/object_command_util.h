// Shared pieces of the OBJECT command handlers: parameter reading and error reporting. Internal
// to client/objects.
#ifndef TZC_OBJECTS_OBJECT_COMMAND_UTIL_H_
#define TZC_OBJECTS_OBJECT_COMMAND_UTIL_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/text.h"
#include "core/dispatcher.h"
#include "core/request.h"
#include "core/server_command.h"
#include "objects/local_container.h"

namespace objcmd {

// A parameter blank-normalised; upper-cased too.
inline std::string Param(const TzServerCommand& command, std::string_view name) {
  return Normalized(command.Get(name));
}
inline std::string ParamUpper(const TzServerCommand& command, std::string_view name) {
  return NormalizedUpper(command.Get(name));
}

// Sets the request error and returns false, for `return Fail(...)` in handlers.
inline bool Fail(TzRequest& request, int code, std::string_view info,
                 std::string_view className = "OBJECT") {
  request.error.SetLocal(className, code, info);
  return false;
}

// A decimal integer with optional sign after leading white space, like atoi but 64 bits wide
// and saturating; 0 when there are no digits.
int64_t ParseDecimal64(std::string_view text);

}  // namespace objcmd

class TzObjFile;
class TzObjBinary;

// The FILE branch of CREATE for the new object `file` named `name` (as given); on failure the
// request error is set and the caller removes the object.
bool InitFileObject(TzRequest& request, const TzServerCommand& command, TzObjFile& file,
                    std::string_view name);

// The file and binary cases of COPY; on failure the request error is set.
bool CopyFileObject(TzRequest& request, TzObjFile& source, TzObjFile& destination,
                    std::string_view sourceName, std::string_view name, int64_t offset,
                    int64_t count);
bool CopyBinaryObject(TzRequest& request, const TzObjBinary& source, TzObjBinary& destination,
                      std::string_view sourceName, std::string_view name, int64_t offset,
                      int64_t count);

// The FILE_ and BINARY_ commands.
std::span<const TzLocalCommand> FileObjectCommands();

#endif  // TZC_OBJECTS_OBJECT_COMMAND_UTIL_H_
