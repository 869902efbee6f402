// Text between native UTF-8 strings (from the server and the native half of the bridge) and .NET
// strings.
using System;
using System.Runtime.InteropServices;
using System.Text;

namespace TzDotnet {

public static class StringConvert {
  // Code page 65001; invalid bytes become replacement characters rather than failures.
  static readonly Encoding Utf8 = new UTF8Encoding(false, false);

  // A null or empty native string gives "".
  public static string NewStringUTF(IntPtr text) {
    return NewStringUTF(text, int.MaxValue);
  }

  // Reads at most max bytes, stopping at the first NUL.
  public static unsafe string NewStringUTF(IntPtr text, int max) {
    if (text == IntPtr.Zero || max <= 0) return "";
    byte* p = (byte*)text;
    int n = 0;
    while (n < max && p[n] != 0) n++;
    if (n == 0) return "";
    return new string((sbyte*)p, 0, n, Utf8);
  }

  // A newly allocated NUL-terminated UTF-8 copy (null stays null); free it with
  // ReleaseStringUTFChars.
  public static IntPtr GetStringUTFChars(string text) {
    if (text == null) return IntPtr.Zero;
    byte[] bytes = Utf8.GetBytes(text);
    IntPtr copy = Marshal.AllocHGlobal(bytes.Length + 1);
    Marshal.Copy(bytes, 0, copy, bytes.Length);
    Marshal.WriteByte(copy, bytes.Length, 0);
    return copy;
  }

  public static void ReleaseStringUTFChars(IntPtr text) {
    if (text != IntPtr.Zero) Marshal.FreeHGlobal(text);
  }
}

}  // namespace TzDotnet
