// Calls from managed code into the native half of the bridge, which forwards them to the server's
// interface objects. Each returns -1 when the server's operation raised an exception (the native
// side catches it; the caller prints the message line), 1 (or the operation's value) otherwise.
using System;
using System.Runtime.CompilerServices;

namespace TzDotnet {

// Which server interface a pointer refers to.
public enum TzIface {
  ServiceCommand = 0,
  DotnetCommand = 1,
}

static class TzNative {
  // A text operation of the interface (slot), with a name or an index argument where it takes one.
  [MethodImpl(MethodImplOptions.InternalCall)]
  public static extern int TextOp(IntPtr obj, int iface, int slot, IntPtr name, int index,
                                  IntPtr buffer, int size, out int needed);

  // The execute slot: 1 success, 0 failure, -1 exception.
  [MethodImpl(MethodImplOptions.InternalCall)]
  public static extern int ExecuteOp(IntPtr obj, int iface, IntPtr command, IntPtr buffer,
                                     int size, out int needed);

  // The set-error slots (text1, text2, code, text3; unused arguments are ignored).
  [MethodImpl(MethodImplOptions.InternalCall)]
  public static extern int SetErrorOp(IntPtr obj, int iface, int slot, IntPtr text1, IntPtr text2,
                                      int code, IntPtr text3);

  // Number of parameters, source, parameter exists, is command, add HTTP header; faulted is set
  // to 1 when the operation raised an exception.
  [MethodImpl(MethodImplOptions.InternalCall)]
  public static extern int QueryOp(IntPtr obj, int iface, int slot, IntPtr text1, IntPtr text2,
                                   int number, out int faulted);

  // Renderer operations.
  [MethodImpl(MethodImplOptions.InternalCall)]
  public static extern IntPtr RendText(IntPtr renderer, int slot);
  [MethodImpl(MethodImplOptions.InternalCall)]
  public static extern IntPtr RendInput(IntPtr renderer, out int length);
  [MethodImpl(MethodImplOptions.InternalCall)]
  public static extern IntPtr RendAllocate(IntPtr renderer, int length);
  [MethodImpl(MethodImplOptions.InternalCall)]
  public static extern void RendSetText(IntPtr renderer, int slot, IntPtr text);
  [MethodImpl(MethodImplOptions.InternalCall)]
  public static extern void RendReleaseInput(IntPtr renderer);

  // Call counting and the service lookup of the native side: a call counted in a domain is
  // released by the native side when it returns; RetireDomain refuses new calls in the domain,
  // waits for those running, and must come before the domain is unloaded.
  [MethodImpl(MethodImplOptions.InternalCall)]
  public static extern int CountCall(int id);
  [MethodImpl(MethodImplOptions.InternalCall)]
  public static extern void RetireDomain(int id);
  // 1 when the calling thread is inside a call running in the domain (which therefore cannot
  // wait for that domain's calls to end).
  [MethodImpl(MethodImplOptions.InternalCall)]
  public static extern int InCallOnThisThread(int id);
  [MethodImpl(MethodImplOptions.InternalCall)]
  public static extern void BindService(IntPtr name, int id);
  [MethodImpl(MethodImplOptions.InternalCall)]
  public static extern void UnbindService(IntPtr name, int id);

  // The installation directory given to TzInitDotnet (native UTF-8, never null).
  [MethodImpl(MethodImplOptions.InternalCall)]
  public static extern IntPtr GetTamzoDir();
}

}  // namespace TzDotnet
