// The error record of requests and server commands; the codes and messages of local errors
// are those of the catalogue (base/error_catalog.h).
// Handlers fill it through SetLocal; the server exchange copies the server's fields with Set.
#ifndef TZC_CORE_ERROR_H_
#define TZC_CORE_ERROR_H_

#include <string>
#include <string_view>

// The codes (request_error::k..., object_error::k...) and their messages.
#include "base/error_catalog.h"

class TzError {
 public:
  TzError() = default;
  virtual ~TzError() = default;
  TzError(const TzError&) = default;
  TzError& operator=(const TzError&) = default;

  // Back to the initial state: service LOCAL, empty class, code 0, empty info and description.
  void Reset();
  // Replaces all five fields; the detail is cleared.
  void Set(std::string_view errorService, std::string_view errorClass, int errorCode,
           std::string_view errorInfo, std::string_view errorDescription);
  // A local error: service LOCAL, the description from the message table of class REQUEST or
  // OBJECT (empty for codes the table does not list and for any other class).
  void SetLocal(std::string_view errorClass, int errorCode, std::string_view errorInfo);

  // The table's description for a local class and code; empty when there is none.
  static std::string_view LocalDescription(std::string_view errorClass, int code);

  int code = 0;
  std::string service = "LOCAL";
  std::string className;
  std::string info;
  std::string description;
  // Why it happened, in words, where the code alone cannot tell (a refused connection, a
  // certificate that did not verify, an answer cut short). Empty for most errors.
  std::string detail;
};

#endif  // TZC_CORE_ERROR_H_
