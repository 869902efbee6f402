// Internal calls behind TzDotnet.TzNative: each forwards to one virtual operation of a server
// object. No C++ exception may unwind into managed frames, so each catches everything and
// reports -1 (or an empty answer); the managed caller prints the message line.
#include "native_calls.h"

#include <mono/metadata/loader.h>

#include <cstdint>

#include "call_registry.h"
#include "mono_host.h"
#include "tz_dotnet_interfaces.h"

namespace tzdotnet {
namespace {

// Any iface value other than kServiceCommand is treated as a TzDotnetCommand, since every
// operation below tests only for kServiceCommand before casting.
enum Iface { kServiceCommand = 0, kDotnetCommand = 1 };

// Server methods never receive a null text from these calls; the one exception is IsCommand in
// QueryOp, where null is passed through on purpose.
const char* Text(const char* s) { return s == nullptr ? "" : s; }

// The same getter has different slot numbers on the two interfaces (GetSessionId is slot 2 on
// TzServiceCommand, 5 on TzDotnetCommand), so the managed caller must send the slot of the
// interface it names. Returns 1 when a getter ran and filled needed, 0 for a null object or
// unknown slot, -1 when the server threw.
int32_t TextOp(void* obj, int32_t iface, int32_t slot, const char* name, int32_t index,
               char* buffer, int32_t size, int32_t* needed) {
  *needed = 0;
  // needed is already 0 here, so the managed side reads an empty answer.
  if (obj == nullptr) return 0;
  try {
    if (iface == kServiceCommand) {
      auto* c = static_cast<TzServiceCommand*>(obj);
      switch (slot) {
        case 2:
          c->GetSessionId(buffer, size, needed);
          break;
        case 3:
          c->GetClass(buffer, size, needed);
          break;
        case 4:
          c->GetCommand(buffer, size, needed);
          break;
        case 5:
          c->GetInContainer(buffer, size, needed);
          break;
        case 6:
          c->GetOutContainer(buffer, size, needed);
          break;
        case 7:
          c->GetLanguage(buffer, size, needed);
          break;
        case 8:
          c->GetMachineName(buffer, size, needed);
          break;
        case 9:
          c->GetMachineUser(buffer, size, needed);
          break;
        case 10:
          c->GetError(Text(name), buffer, size, needed);
          break;
        case 14:
          c->GetParameter(Text(name), buffer, size, needed);
          break;
        case 15:
          c->GetParameterName(index, buffer, size, needed);
          break;
        // An unknown slot leaves buffer untouched and needed at 0.
        default:
          return 0;
      }
    } else {
      auto* c = static_cast<TzDotnetCommand*>(obj);
      switch (slot) {
        case 5:
          c->GetSessionId(buffer, size, needed);
          break;
        case 6:
          c->GetService(buffer, size, needed);
          break;
        case 7:
          c->GetClass(buffer, size, needed);
          break;
        case 8:
          c->GetCommand(buffer, size, needed);
          break;
        case 9:
          c->GetInContainer(buffer, size, needed);
          break;
        case 10:
          c->GetOutContainer(buffer, size, needed);
          break;
        case 11:
          c->GetLanguage(buffer, size, needed);
          break;
        case 12:
          c->GetError(Text(name), buffer, size, needed);
          break;
        case 16:
          c->GetParameter(Text(name), buffer, size, needed);
          break;
        case 17:
          c->GetParameterName(index, buffer, size, needed);
          break;
        default:
          return 0;
      }
    }
    // needed now holds whatever the getter reported, which the managed caller can compare with
    // size to tell whether the text fit.
    return 1;
  } catch (...) {
    *needed = 0;
    return -1;
  }
}

// Returns 1 or 0 as Execute reports, 0 for a null object as well, and -1 only when Execute threw.
int32_t ExecuteOp(void* obj, int32_t iface, const char* command, char* buffer, int32_t size,
                  int32_t* needed) {
  *needed = 0;
  if (obj == nullptr) return 0;
  try {
    bool ok =
        iface == kServiceCommand
            ? static_cast<TzServiceCommand*>(obj)->Execute(Text(command), buffer, size, needed)
            : static_cast<TzDotnetCommand*>(obj)->Execute(Text(command), buffer, size, needed);
    return ok ? 1 : 0;
  } catch (...) {
    *needed = 0;
    return -1;
  }
}

// A TzServiceCommand always gets the three-argument SetError, whatever the slot, and text2 is
// dropped; on TzDotnetCommand slot 2 takes text1 alone and any other slot sends all four values to
// SetErrorEx.
int32_t SetErrorOp(void* obj, int32_t iface, int32_t slot, const char* text1, const char* text2,
                   int32_t code, const char* text3) {
  if (obj == nullptr) return 0;
  try {
    if (iface == kServiceCommand) {
      static_cast<TzServiceCommand*>(obj)->SetError(Text(text1), code, Text(text3));
    } else if (slot == 2) {
      static_cast<TzDotnetCommand*>(obj)->SetError(Text(text1));
    } else {
      static_cast<TzDotnetCommand*>(obj)->SetErrorEx(Text(text1), Text(text2), code, Text(text3));
    }
    return 1;
  } catch (...) {
    return -1;
  }
}

// The return value is itself the answer (a parameter count, a source, or a 0/1 flag), so it cannot
// carry an error code; an exception instead sets faulted to 1 and returns 0.
int32_t QueryOp(void* obj, int32_t iface, int32_t slot, const char* text1, const char* text2,
                int32_t number, int32_t* faulted) {
  *faulted = 0;
  if (obj == nullptr) return 0;
  try {
    if (iface == kServiceCommand) {
      auto* c = static_cast<TzServiceCommand*>(obj);
      switch (slot) {
        case 11:
          return c->GetNumParameters();
        case 12:
          return c->GetSource();
        case 13:
          return c->ParameterExists(Text(text1)) ? 1 : 0;
        case 16:
          c->AddHttpHeader(Text(text1), Text(text2));
          return 1;
        case 19:
          // text1 and text2 go through without Text, so a null stays null here.
          return c->IsCommand(text1, text2, number) ? 1 : 0;  // null means any
        default:
          return 0;
      }
    }
    // Reached only for TzDotnetCommand: every case of the service branch returns.
    auto* c = static_cast<TzDotnetCommand*>(obj);
    switch (slot) {
      case 13:
        return c->GetNumParameters();
      case 14:
        return c->GetSource();
      case 15:
        return c->ParameterExists(Text(text1)) ? 1 : 0;
      default:
        return 0;
    }
  } catch (...) {
    *faulted = 1;
    return 0;
  }
}

// Hands back the renderer's own pointer without copying; null for a null renderer, an unknown slot
// or an exception, which the caller cannot tell apart.
const char* RendText(void* renderer, int32_t slot) {
  if (renderer == nullptr) return nullptr;
  try {
    auto* r = static_cast<TzRendererInt*>(renderer);
    switch (slot) {
      case 2:
        return r->GetInputEncoding();
      case 3:
        return r->GetPageName();
      case 7:
        return r->GetSessionId();
      case 8:
        return r->GetAppName();
      default:
        return nullptr;
    }
  } catch (...) {
    return nullptr;
  }
}

// The input buffer and its length; a length of -1 tells the caller the copy cannot be made.
const void* RendInput(void* renderer, int32_t* length) {
  *length = -1;
  if (renderer == nullptr) return nullptr;
  try {
    auto* r = static_cast<TzRendererInt*>(renderer);
    // The buffer is read before the length; if GetInputLength throws, the handler resets length to
    // -1 so the fetched pointer is not used.
    const void* input = r->GetInputBuffer();
    *length = r->GetInputLength();
    return input;
  } catch (...) {
    *length = -1;
    return nullptr;
  }
}

// Null both when the renderer is null and when AllocateOutput throws.
void* RendAllocate(void* renderer, int32_t length) {
  if (renderer == nullptr) return nullptr;
  try {
    return static_cast<TzRendererInt*>(renderer)->AllocateOutput(length);
  } catch (...) {
    return nullptr;
  }
}

// Slot 9 sets the error, slot 10 the content type; any other slot does nothing, and exceptions are
// swallowed since there is no result to report them through.
void RendSetText(void* renderer, int32_t slot, const char* text) {
  if (renderer == nullptr) return;
  try {
    auto* r = static_cast<TzRendererInt*>(renderer);
    if (slot == 9) r->SetError(Text(text));
    if (slot == 10) r->SetContentType(Text(text));
  } catch (...) {
  }
}

void RendReleaseInput(void* renderer) {
  if (renderer == nullptr) return;
  try {
    static_cast<TzRendererInt*>(renderer)->ReleaseInput();
  } catch (...) {
  }
}

// The managed side receives the same pointer TamzoDirForManaged returns.
const char* GetTamzoDir() { return TamzoDirForManaged(); }

// 1 when the registry counted the call in domain id, which the caller must later release.
int32_t CountCall(int32_t id) { return CallRegistry::Get().CountCall(id) ? 1 : 0; }
void RetireDomain(int32_t id) { CallRegistry::Get().Retire(id); }
// Answers from the calling thread's own record, not the shared registry.
int32_t InCallOnThisThread(int32_t id) { return ThreadCallScope::InCall(id) ? 1 : 0; }
void BindService(const char* name, int32_t id) { CallRegistry::Get().BindService(Text(name), id); }
void UnbindService(const char* name, int32_t id) {
  CallRegistry::Get().UnbindService(Text(name), id);
}

// No signature check happens here: the managed declaration must match the C function's parameters
// exactly, or the call reads its arguments wrongly.
template <typename F>
void Register(const char* name, F* function) {
  mono_add_internal_call(name, reinterpret_cast<const void*>(function));
}

}  // namespace

// Each name is "Namespace.Class::Method" of the managed declaration; all must be registered before
// the bridge's assembly first calls TzNative, or those calls cannot be resolved.
void RegisterNativeCalls() {
  Register("TzDotnet.TzNative::TextOp", &TextOp);
  Register("TzDotnet.TzNative::ExecuteOp", &ExecuteOp);
  Register("TzDotnet.TzNative::SetErrorOp", &SetErrorOp);
  Register("TzDotnet.TzNative::QueryOp", &QueryOp);
  Register("TzDotnet.TzNative::RendText", &RendText);
  Register("TzDotnet.TzNative::RendInput", &RendInput);
  Register("TzDotnet.TzNative::RendAllocate", &RendAllocate);
  Register("TzDotnet.TzNative::RendSetText", &RendSetText);
  Register("TzDotnet.TzNative::RendReleaseInput", &RendReleaseInput);
  Register("TzDotnet.TzNative::GetTamzoDir", &GetTamzoDir);
  Register("TzDotnet.TzNative::CountCall", &CountCall);
  Register("TzDotnet.TzNative::RetireDomain", &RetireDomain);
  Register("TzDotnet.TzNative::InCallOnThisThread", &InCallOnThisThread);
  Register("TzDotnet.TzNative::BindService", &BindService);
  Register("TzDotnet.TzNative::UnbindService", &UnbindService);
}

}  // namespace tzdotnet
