// The error record of requests and server commands, and the message table of local errors.
// Handlers fill it through SetLocal; the server exchange copies the server's fields with Set.
#ifndef TZC_CORE_ERROR_H_
#define TZC_CORE_ERROR_H_

#include <string>
#include <string_view>

class TzError {
 public:
  TzError() = default;
  virtual ~TzError() = default;
  TzError(const TzError&) = default;
  TzError& operator=(const TzError&) = default;

  // Back to the initial state: service LOCAL, empty class, code 0, empty info and description.
  void Reset();
  // Replaces all five fields; the detail is cleared.
  void Set(std::string_view service, std::string_view class_name, int code, std::string_view info,
           std::string_view description);
  // A local error: service LOCAL, the description from the message table of class REQUEST or
  // OBJECT (empty for codes the table does not list and for any other class).
  void SetLocal(std::string_view class_name, int code, std::string_view info);

  // The table's description for a local class and code; empty when there is none.
  static std::string_view LocalDescription(std::string_view class_name, int code);

  int code = 0;
  std::string service = "LOCAL";
  std::string className;
  std::string info;
  std::string description;
  // Why it happened, in words, where the code alone cannot tell (a refused connection, a
  // certificate that did not verify, an answer cut short). Empty for most errors.
  std::string detail;
};

// Codes of the REQUEST class that the request core raises itself.
namespace request_error {
inline constexpr int kNotExecuted = 101;
inline constexpr int kBadParameter = 102;
inline constexpr int kNoConnection = 103;
inline constexpr int kNetwork = 104;
inline constexpr int kNotServer = 105;
inline constexpr int kQueueSync = 106;
inline constexpr int kCommandFailed = 107;
inline constexpr int kNotSent = 108;
inline constexpr int kUnsentCommands = 109;
inline constexpr int kUnknownCommand = 110;
inline constexpr int kUnknownClass = 111;
inline constexpr int kBadCommandIndex = 112;
inline constexpr int kProxyAuth = 113;
inline constexpr int kHostAuth = 114;
// The caller stopped the command's exchange with the server: TzCancel, or a progress function
// that returned non-zero (the detail says which). 115 stays without a description.
inline constexpr int kInterrupted = 116;
}  // namespace request_error

#endif  // TZC_CORE_ERROR_H_
