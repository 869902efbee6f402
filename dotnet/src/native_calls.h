// The operations managed code calls on the server's interface objects (TzDotnet.TzNative).
#ifndef TZ_DOTNET_NATIVE_CALLS_H_
#define TZ_DOTNET_NATIVE_CALLS_H_

namespace tzdotnet {

// Registers the internal calls with the runtime; once, before the bridge's assembly runs.
void RegisterNativeCalls();

}  // namespace tzdotnet

#endif  // TZ_DOTNET_NATIVE_CALLS_H_
