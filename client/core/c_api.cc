// The exported entry points: thin shells that find the request of a handle, run the call and
// turn every failure, exceptions included, into the documented return values.
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "base/random.h"
#include "base/utf.h"
#include "core/client.h"
#include "core/request.h"
#include "core/services.h"
#include "tzc.h"

// The public progress function is the one the request's control calls.
static_assert(std::is_same_v<TzProgressFn, TzProgressFunction>);

namespace {

// Length of `text` without an incomplete UTF-8 sequence at its end (left by truncation).
size_t CompleteUtf8Length(const char* text, size_t length) {
  size_t start = length;
  int continuation = 0;
  while (start > 0 && continuation < 3 &&
         (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80) {
    --start;
    ++continuation;
  }
  if (start == 0) return length;
  const auto lead = static_cast<unsigned char>(text[start - 1]);
  const int needed = (lead & 0xE0) == 0xC0   ? 1
                     : (lead & 0xF0) == 0xE0 ? 2
                     : (lead & 0xF8) == 0xF0 ? 3
                                             : -1;
  if (needed > continuation) return start - 1;
  return length;
}

}  // namespace

extern "C" {

TZC_API TzHandle TzOpenRequest(const char* connect) {
  try {
    TzSeedRandomOnce();
    TzClient& client = TheClient();
    client.Init();
    TzRequestHandle handle = 0;
    std::shared_ptr<TzRequest> request = client.requests.Add(&handle);
    if (!request) return 0;
    {
      TzLock lock(request->mutex);
      request->ReadConnectString(connect);
    }
    Services().purgeConnectionPool(client.connections);
    return static_cast<TzHandle>(handle);
  } catch (...) {
    return 0;
  }
}

TZC_API int TzCommand(TzHandle handle, const char* command, char* out, int outLength,
                      int* written) {
  try {
    TzClient& client = TheClient();
    client.Init();
    if (handle == 0) return -1;
    std::shared_ptr<TzRequest> request = client.requests.Find(handle);
    if (!request) return -1;
    return request->Command(command, TzOutput{out, outLength, written}) ? 1 : 0;
  } catch (...) {
    return -1;
  }
}

TZC_API void TzCloseRequest(TzHandle handle) {
  try {
    TzClient& client = TheClient();
    client.Init();
    if (handle == 0) return;
    client.requests.Remove(handle);
  } catch (...) {
  }
}

TZC_API int TzExitLib(void) {
  try {
    TzClient& client = TheClient();
    const int result = client.Uninit();
    // The caller is done with the library: the pooled connections go too, so that none stays
    // open, authenticated as whoever last used it, for a later initialisation to take. With the
    // requests gone, only a command still running elsewhere holds one (it stays). Done here
    // and not in Uninit, which also runs when the process ends, after the TLS library has
    // released what a TLS connection's close would use.
    Services().emptyConnectionPool(client.connections);
    return result;
  } catch (...) {
    return 0;
  }
}

TZC_API int64_t TzOpenRequestW(const tzc_char16* connect) {
  try {
    if (connect == nullptr) return TzOpenRequest(nullptr);
    const std::string utf8 = Utf16ToUtf8(connect);
    return TzOpenRequest(utf8.c_str());
  } catch (...) {
    return 0;
  }
}

TZC_API int TzCommandW(int64_t handle, const tzc_char16* command, tzc_char16* out, int outLength,
                       int* written) {
  // Whatever fails here (a conversion, memory) is the library's own failure: -1, as for
  // TzCommand, never a 0 that the request error would not explain.
  try {
    std::string utf8;
    if (command != nullptr) utf8 = Utf16ToUtf8(command);
    const char* narrow_command = command != nullptr ? utf8.c_str() : nullptr;
    const auto narrow_handle = static_cast<TzHandle>(handle);
    if (out != nullptr && outLength == 0) {
      // The buffer names a variable to receive the result: pass its name on in UTF-8.
      std::string name = Utf16ToUtf8(out);
      return TzCommand(narrow_handle, narrow_command, name.data(), 0, written);
    }
    if (out == nullptr || outLength < 0) {
      return TzCommand(narrow_handle, narrow_command, nullptr, 0, written);
    }
    std::unique_ptr<char[]> narrow(new (std::nothrow) char[static_cast<size_t>(outLength)]);
    if (!narrow) return -1;
    narrow[0] = '\0';
    const int result = TzCommand(narrow_handle, narrow_command, narrow.get(), outLength, written);
    if (result == -1) return result;  // an unknown handle: the caller's buffer stays untouched
    const size_t length = std::strlen(narrow.get());
    Utf8ToUtf16(std::string_view(narrow.get(), CompleteUtf8Length(narrow.get(), length)), out,
                static_cast<size_t>(outLength));
    return result;
  } catch (...) {
    return -1;
  }
}

TZC_API void TzCloseRequestW(int64_t handle) { TzCloseRequest(static_cast<TzHandle>(handle)); }

TZC_API const char* TzVersion(void) { return TZC_VERSION; }

// Neither takes the request's lock: both must reach a request while a command holds it.
TZC_API int TzSetProgress(TzHandle handle, TzProgressFn fn, void* user) {
  try {
    if (handle == 0) return -1;
    std::shared_ptr<TzRequest> request = TheClient().requests.Find(handle);
    if (!request) return -1;
    request->control.SetProgress(fn, user);
    return 1;
  } catch (...) {
    return -1;
  }
}

TZC_API int TzCancel(TzHandle handle) {
  try {
    if (handle == 0) return -1;
    std::shared_ptr<TzRequest> request = TheClient().requests.Find(handle);
    if (!request) return -1;
    request->control.Cancel();
    return 1;
  } catch (...) {
    return -1;
  }
}

}  // extern "C"
