// Fuzz target: command strings and connect strings. Parses the input with and without
// variables, derives the command triple, reads it as a connect string, and runs it as a
// command on a request (local commands are dispatched; server commands fail without a server).
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/request.h"
#include "core/server_command.h"
#include "fuzz_sandbox.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  TzKeyedStringList variables;
  variables.Set("V", "value");
  variables.Set("", "A=1;B=#V");

  TzServerCommand command;
  command.Parse(text, &variables);
  command.DeriveTriple();
  command.Parse(text.c_str(), nullptr);

  TzRequest request;
  request.ReadConnectString(text.c_str());
  // Commands may create and delete files: only inputs that cannot leave the scratch folder run,
  // and never against a real server.
  if (!StaysInScratchDirectory(std::string_view(text))) return 0;
  EnterFuzzScratchDirectory();
  request.ReadConnectString(kFuzzConnect);
  char out[64];
  int written = 0;
  request.Command(text.c_str(), TzOutput{out, sizeof out, &written});
  request.Command(text.c_str(), TzOutput{out, 0, nullptr});
  return 0;
}
