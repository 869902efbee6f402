// One open request: the settings of its connect string, its variables, its buffer of server
// commands, its error and its last output. Every command of a caller runs through
// TzRequest::Command under the request's mutex; local commands go to the dispatcher, all others
// to the server exchange.
#ifndef TZC_CORE_REQUEST_H_
#define TZC_CORE_REQUEST_H_

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/keyed_string_list.h"
#include "base/lock.h"
#include "base/transfer_control.h"
#include "core/error.h"
#include "core/server_command.h"

// The fixed middle piece of the password scrambling key, unless a connect string names another
// (connect-string key "ScrambleConstant"); the server derives the same key.
inline constexpr std::string_view kDefaultScrambleConstant = "tzk";

// How long, in seconds, an exchange waits for the server's answer to make progress unless the
// connect string says otherwise: long enough for slow server commands, short of for ever.
inline constexpr int kDefaultReplyTimeOut = 300;

// The request's local objects belong to the object layer above this one: the request holds its
// container by reference, and the object layer makes and destroys it.
class TzLocalContainer;
struct TzLocalContainerDeleter {
  void operator()(TzLocalContainer* container) const;
};
using TzLocalContainerPtr = std::unique_ptr<TzLocalContainer, TzLocalContainerDeleter>;
TzLocalContainerPtr MakeLocalContainer();

// Where a command's text result goes: the caller's buffer and its length in bytes (a non-null
// buffer with length 0 holds the name of a variable that receives the result instead), and the
// caller's written count. Any of them may be absent.
struct TzOutput {
  char* out = nullptr;
  int outLength = 0;
  int* written = nullptr;
};

class TzHttpConnection;
class TzHttpConnectionList;

class TzRequest : public TzObject {
  // Declared first: `container` below refers to it.
  TzLocalContainerPtr containerStorage_ = MakeLocalContainer();

 public:
  TzRequest() = default;
  ~TzRequest() override;

  // Takes the settings of a connect string (the command-string grammar without variable
  // substitution). Malformed text only leaves settings at their defaults.
  void ReadConnectString(const char* connect);

  // Runs one command string. True on success; on failure the request error says why.
  bool Command(const char* text, const TzOutput& output);

  // Delivers a command's text result: into the result variable (TZ_VAR, else TZ_RESULT), the
  // last output and the caller's buffer truncated to its length, with the full length in the
  // written count; or only into the variable that a zero-length buffer names.
  void WriteResult(const TzServerCommand& command, std::string_view text, const TzOutput& output);
  // The same for "no text": clears the caller's output (or empties the named variable).
  void WriteResult(const TzServerCommand& command, std::nullptr_t, const TzOutput& output);

  // Sends the command buffer to the server in one exchange. Runs under the request's mutex.
  bool SendCommands(bool stop_on_error, const TzOutput& output);
  // REQUEST:XML_COMMAND: posts the document of the file object XMLIN to the server's XML, SOAP
  // or web-service entry point and stores the answer in the file object XMLOUT. Runs under the
  // request's mutex; on failure the request error says why.
  bool XmlCommand(TzServerCommand& command);

  // The command buffer. Only under the request's mutex.
  std::vector<std::unique_ptr<TzServerCommand>>& commandBuffer() { return commandBuffer_; }
  void ClearCommandBuffer() { commandBuffer_.clear(); }

  // A copy of the last output, safe while another thread runs a command on this request.
  std::string LastOutput() const;

  // Set once the request has left the request list; its handle is then refused even while a
  // command that started earlier still holds the request.
  bool closed() const { return closed_.load(std::memory_order_acquire); }
  void MarkClosed() { closed_.store(true, std::memory_order_release); }

  TzError error;
  std::string server = "127.0.0.1:1081";
  std::string socketLog;
  std::string user;
  std::string password;
  std::string newPassword;
  std::string newPasswordConfirm;
  std::string application;
  std::string sessionOpen;
  std::string sessionClose;
  std::string certificate;
  std::string sessionControl;
  std::string tempDir;
  int maxMessageSize = 20480 * 1024;
  bool ssl = false;
  bool sso = false;
  std::string ssoPrincipal;
  bool unicode = false;
  bool newPasswordGiven = false;
  bool newPasswordConfirmGiven = false;
  std::string sessionId;
  bool autoclose = false;
  int sessionTimeOut = 0;
  int connectionTimeOut = 10;
  // The longest wait, in seconds, for the server's answer to make progress (connect-string key
  // ReplyTimeOut; 0: no limit), so that a silent server cannot hold a caller for ever.
  int replyTimeOut = kDefaultReplyTimeOut;
  // Trusted certificates for the server's TLS certificate (else the system's store), and the
  // client key file when the key is not in the certificate file (keys CaFile and KeyFile).
  std::string caFile;
  std::string keyFile;
  // The pooled connection the request holds, and its pool; given back when the request is
  // deleted.
  TzHttpConnection* connection = nullptr;
  TzHttpConnectionList* connectionPool = nullptr;
  // The fixed middle piece of the password scrambling key (connect-string key
  // ScrambleConstant); client and server must agree on it.
  std::string scrambleConstant;
  TzKeyedStringList variables{false};
  // The request's local objects; emptied when the request is deleted.
  TzLocalContainer& container = *containerStorage_;
  // The caller's cancel and progress function for the request's exchanges with the server;
  // reached from any thread (TzCancel, TzSetProgress) without the request's lock.
  TzTransferControl control;

 private:
  bool RunServerCommand(std::unique_ptr<TzServerCommand> command, const TzOutput& output);
  void CopyLastOutput(const TzOutput& output) const;
  void SetLastOutput(std::string_view text);

  std::vector<std::unique_ptr<TzServerCommand>> commandBuffer_;
  std::atomic<bool> closed_{false};

  // The last output has a lock of its own so that the fast path can copy it without waiting
  // for a running command; it is a leaf lock.
  mutable std::mutex lastOutputMutex_;
  std::string lastOutput_;
};

#endif  // TZC_CORE_REQUEST_H_
