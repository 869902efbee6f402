// One parsed command string: the command-string grammar (NAME=|value| parameters with any
// delimiter, doubled delimiters, + concatenation and #variable substitution), the derived
// service, class and command, and the parameters every handler reads.
#ifndef TZC_CORE_SERVER_COMMAND_H_
#define TZC_CORE_SERVER_COMMAND_H_

#include <string>
#include <string_view>

#include "base/keyed_string_list.h"
#include "core/error.h"

class TzServerCommand {
 public:
  TzServerCommand() = default;
  virtual ~TzServerCommand() = default;
  TzServerCommand(const TzServerCommand&) = default;
  TzServerCommand& operator=(const TzServerCommand&) = default;
  TzServerCommand(TzServerCommand&&) = default;
  TzServerCommand& operator=(TzServerCommand&&) = default;

  // Back to the initial state: empty names and containers, error reset, no parameters.
  void Reset();

  // Clears the parameters and reads `text` by the command-string grammar. With `variables`,
  // pieces of the form #NAME are replaced by that variable's value (##x gives #x). Malformed
  // text yields fewer parameters, never an error; a null text yields none.
  void Parse(const char* text, const TzKeyedStringList* variables);
  void Parse(std::string_view text, const TzKeyedStringList* variables);

  // Derives service, class, command, containers and language from TZ_CMD (or TZ_SERVICE,
  // TZ_CLASS, TZ_COMMAND) and the container parameters, and drops the parameters that only
  // served that purpose.
  void DeriveTriple();

  bool IsLocal() const { return service == "LOCAL"; }

  // Parameter lookups by blank-normalised, case-insensitive name. A missing parameter and an
  // empty one read the same through Get.
  const std::string& Get(std::string_view name) const { return params.Get(name); }
  bool Exists(std::string_view name) const { return params.Exists(name); }
  void Remove(std::string_view name) { params.Remove(name); }

  std::string service;
  std::string className;
  std::string command;
  std::string inContainer;
  std::string outContainer;
  std::string language;
  TzError error;
  TzKeyedStringList params{false};
};

#endif  // TZC_CORE_SERVER_COMMAND_H_
