// Handlers of the LOCAL service's OBJECT class: the container as a whole (CREATE, COPY, names,
// types), the scalar and list objects, and file and binary objects. They read the command's
// parameters, work on the request's container and report failures in the request error.
#ifndef TZC_OBJECTS_OBJECT_COMMANDS_H_
#define TZC_OBJECTS_OBJECT_COMMANDS_H_

#include <span>
#include <string_view>

#include "core/dispatcher.h"
#include "objects/local_object.h"

// The entries of the OBJECT class for the dispatcher's table.
std::span<const TzLocalCommand> ObjectCommands();

// The object named `name` in the request's container, when it exists and (with an expected type
// code of 0 or more) has that type. Otherwise null, with the request error set to OBJECT 110
// (no such object) or OBJECT 102 (another type), info = `name`.
TzObj* LookupTyped(TzRequest& request, std::string_view name, int expectedType = -1);

// The same, cast to the class of the expected type.
template <typename T>
T* LookupAs(TzRequest& request, std::string_view name, int expectedType) {
  return static_cast<T*>(LookupTyped(request, name, expectedType));
}

#endif  // TZC_OBJECTS_OBJECT_COMMANDS_H_
