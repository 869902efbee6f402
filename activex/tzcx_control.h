// The ActiveX control's own logic, free of COM: the request it owns, the output buffer it hands
// to TzCommand and the text of its TzResult property. tzcx.dll (tzcx_com.cc) wraps one of these
// per control instance and converts automation strings to and from the bytes it takes here.
#ifndef TZC_ACTIVEX_TZCX_CONTROL_H_
#define TZC_ACTIVEX_TZCX_CONTROL_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "tzc.h"

// The three entry points of tzc the control uses. A control normally calls the library it is
// linked against (Linked()); a test may hand it others, to see what the control does when the
// library refuses a request it cannot be made to refuse on demand.
struct TzcxLibrary {
  TzHandle (*open)(const char* connect);
  int (*command)(TzHandle request, const char* command, char* out, int outLength, int* written);
  void (*close)(TzHandle request);

  static const TzcxLibrary& Linked();
};

class TzcxControl {
 public:
  // Size of the output buffer of a new control: results up to this size minus one byte arrive
  // with the first call, longer ones are fetched again from the request's last output.
  static constexpr int kInitialCapacity = 1024;

  // A new control is connected to the local server: it opens a request with the empty connect
  // string (which may fail, leaving it without one).
  explicit TzcxControl(const TzcxLibrary& library = TzcxLibrary::Linked());
  // Closes the request it still holds.
  ~TzcxControl();
  TzcxControl(const TzcxControl&) = delete;
  TzcxControl& operator=(const TzcxControl&) = delete;

  // Closes the current request, whatever comes next, and opens one with `connect`. True when
  // it opened; on false the control has no request. Text with a NUL byte inside cannot be
  // handed to the library whole and opens nothing.
  bool OpenRequest(std::string_view connect);
  // Closes the current request if there is one; afterwards there is none.
  void CloseRequest();
  // Runs `command` on the current request. True on success, with the whole text result (may be
  // empty) in result(); false without a request, when the library fails the command, when the
  // buffer for a long result cannot be had, or for a command with a NUL byte inside; result()
  // is then empty.
  bool Command(std::string_view command);

  // The TzResult property: the text of the last successful command, in the bytes the library
  // gave (the system code page, as the caller passed its text). A caller may set it as well.
  const std::string& result() const { return result_; }
  void set_result(std::string text) { result_ = std::move(text); }

  bool has_request() const { return request_ != 0; }
  // Size in bytes of the buffer handed to TzCommand; never shrinks.
  int capacity() const { return capacity_; }

 private:
  // Makes room for a text of `length` bytes and its NUL: nothing when the buffer holds that
  // already, else a new buffer of length + 1 bytes. False when it cannot be had (too large for
  // the library's signed 32-bit length, or out of memory); the old buffer then stays.
  bool Reserve(int64_t length);

  const TzcxLibrary& library_;
  TzHandle request_ = 0;
  std::unique_ptr<char[]> buffer_;
  int capacity_ = 0;
  std::string result_;
};

#endif  // TZC_ACTIVEX_TZCX_CONTROL_H_
