// OBJECT commands on file and binary objects: FILE_ and BINARY_ commands, and the file and
// binary cases of CREATE and COPY.
#include "objects/object_command_util.h"

std::span<const TzLocalCommand> FileObjectCommands() { return {}; }
