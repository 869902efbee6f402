// TzCmd and TzsInt: what a .NET service or procedure holds of the server's command object. Each
// wraps one native pointer that is valid only during the call that created the wrapper; Dispose
// forgets it, so a wrapper kept beyond its call answers empty texts and failures. The bridge
// disposes every wrapper it creates, so they carry no finalizer (which would slow each command).
using System;
using System.Runtime.InteropServices;

namespace TzDotnet {

public abstract class TzWrapper : MarshalByRefObject, IDisposable {
  const string kFetchLastOutput = "TZ_CMD=|COMMAND:GET_LAST_OUTPUT_BUFFER|";
  const int kInitialBufferSize = 1024;

  public IntPtr TamzoCommand;
  public string LastResult = "";
  public IntPtr ResultBuffer = IntPtr.Zero;
  public int ResultBufferSize;

  readonly int iface;

  protected TzWrapper(IntPtr command, TzIface kind) {
    TamzoCommand = command;
    iface = (int)kind;
    SetBufferSize(0);
  }

  // 1: n fits the current buffer; 2: the buffer was grown to n + 1 bytes; 0: no memory.
  public int SetBufferSize(int n) {
    if (ResultBuffer == IntPtr.Zero) {
      try {
        ResultBuffer = Marshal.AllocHGlobal(kInitialBufferSize);
      } catch (OutOfMemoryException) {
        return 0;
      }
      ResultBufferSize = kInitialBufferSize;
      Marshal.WriteByte(ResultBuffer, 0, 0);
      if (n < kInitialBufferSize) return 1;
    }
    if (n < ResultBufferSize) return 1;
    if (n >= int.MaxValue - 1) return 0;
    try {
      IntPtr grown = Marshal.ReAllocHGlobal(ResultBuffer, (IntPtr)(n + 1));
      ResultBuffer = grown;
      ResultBufferSize = n + 1;
    } catch (OutOfMemoryException) {
      return 0;
    }
    return 2;
  }

  string ReadBuffer() {
    return StringConvert.NewStringUTF(ResultBuffer, ResultBufferSize);
  }

  protected static void ReportFault(string operation) {
    Console.Out.Write("*** Exception occured in dotnet interface (" + operation + ") ***\n");
    Console.Out.Flush();
  }

  // Runs a command on the server; a result longer than the buffer is fetched whole with the
  // last-output command, so the command itself runs once.
  protected bool RunCommand(string command) {
    if (TamzoCommand == IntPtr.Zero || ResultBuffer == IntPtr.Zero) return false;
    IntPtr text = StringConvert.GetStringUTFChars(command ?? "");
    try {
      Marshal.WriteByte(ResultBuffer, 0, 0);
      int needed = 0;
      int ok = TzNative.ExecuteOp(TamzoCommand, iface, text, ResultBuffer, ResultBufferSize,
                                  out needed);
      if (ok < 0) {
        ReportFault("Command");
        return false;
      }
      if (ok == 0) return false;
      int grown = SetBufferSize(needed);
      if (grown == 0) return false;
      if (grown == 2) {
        IntPtr fetch = StringConvert.GetStringUTFChars(kFetchLastOutput);
        try {
          Marshal.WriteByte(ResultBuffer, 0, 0);
          ok = TzNative.ExecuteOp(TamzoCommand, iface, fetch, ResultBuffer, ResultBufferSize,
                                  out needed);
        } finally {
          StringConvert.ReleaseStringUTFChars(fetch);
        }
        if (ok < 0) {
          ReportFault("Command");
          return false;
        }
        // A failed fetch must not pass a truncated result off as the whole one.
        if (ok == 0) return false;
      }
      LastResult = ReadBuffer();
      return true;
    } finally {
      StringConvert.ReleaseStringUTFChars(text);
    }
  }

  // A text operation: asks once, and again with a buffer grown to the length the server needs.
  protected string Text(int slot, string operation, string name = null, int index = 0) {
    if (TamzoCommand == IntPtr.Zero) return "";
    if (ResultBuffer == IntPtr.Zero && SetBufferSize(0) == 0) return "";
    IntPtr native_name = StringConvert.GetStringUTFChars(name);
    try {
      for (int attempt = 0; attempt < 2; attempt++) {
        Marshal.WriteByte(ResultBuffer, 0, 0);
        int needed = 0;
        if (TzNative.TextOp(TamzoCommand, iface, slot, native_name, index, ResultBuffer,
                            ResultBufferSize, out needed) < 0) {
          ReportFault(operation);
          return "";
        }
        int grown = SetBufferSize(needed);
        if (grown == 0) return "";
        if (grown == 1) return ReadBuffer();
      }
      return ReadBuffer();
    } finally {
      StringConvert.ReleaseStringUTFChars(native_name);
    }
  }

  protected int Query(int slot, string operation, string text1 = null, string text2 = null,
                      int number = 0) {
    if (TamzoCommand == IntPtr.Zero) return 0;
    IntPtr a = StringConvert.GetStringUTFChars(text1);
    IntPtr b = StringConvert.GetStringUTFChars(text2);
    try {
      int faulted;
      int value = TzNative.QueryOp(TamzoCommand, iface, slot, a, b, number, out faulted);
      if (faulted != 0) {
        ReportFault(operation);
        return 0;
      }
      return value;
    } finally {
      StringConvert.ReleaseStringUTFChars(a);
      StringConvert.ReleaseStringUTFChars(b);
    }
  }

  protected void SetErrorSlot(int slot, string operation, string text1, string text2, int code,
                              string text3) {
    if (TamzoCommand == IntPtr.Zero) return;
    IntPtr a = StringConvert.GetStringUTFChars(text1 ?? "");
    IntPtr b = StringConvert.GetStringUTFChars(text2 ?? "");
    IntPtr c = StringConvert.GetStringUTFChars(text3 ?? "");
    try {
      if (TzNative.SetErrorOp(TamzoCommand, iface, slot, a, b, code, c) < 0) ReportFault(operation);
    } finally {
      StringConvert.ReleaseStringUTFChars(a);
      StringConvert.ReleaseStringUTFChars(b);
      StringConvert.ReleaseStringUTFChars(c);
    }
  }

  static readonly string[] kSources = {"CLIENT", "BROWSER", "PROCEDURE", "SERVICE", "SERVER"};

  public static string SourceText(int code) {
    return code >= 0 && code < kSources.Length ? kSources[code] : "UNKNOWN";
  }

  public static int SourceCode(string text) {
    if (text == null) return -1;
    return Array.IndexOf(kSources, text);
  }

  public string GetResult() { return LastResult; }

  public void Dispose() {
    TamzoCommand = IntPtr.Zero;
    if (ResultBuffer != IntPtr.Zero) {
      Marshal.FreeHGlobal(ResultBuffer);
      ResultBuffer = IntPtr.Zero;
      ResultBufferSize = 0;
    }
  }
}

// Wraps a TzServiceCommand for a .NET service.
public sealed class TzCmd : TzWrapper, Tamzo.tzcmd {
  public string sServiceName;

  public TzCmd(IntPtr command, string serviceName) : base(command, TzIface.ServiceCommand) {
    sServiceName = serviceName ?? "";
  }

  public bool Command(string command) { return RunCommand(command); }
  public string GetSessionId() { return Text(2, "GetSessionId"); }
  public string GetClass() { return Text(3, "GetClass"); }
  public string GetCommand() { return Text(4, "GetCommand"); }
  public string GetInContainer() { return Text(5, "GetInContainer"); }
  public string GetOutContainer() { return Text(6, "GetOutContainer"); }
  public string GetLanguage() { return Text(7, "GetLanguage"); }
  public string GetMachineName() { return Text(8, "GetMachineName"); }
  public string GetMachineUser() { return Text(9, "GetMachineUser"); }
  public string GetError(string name) { return Text(10, "GetError", name ?? ""); }
  public int GetNumParameters() { return Query(11, "GetNumParameters"); }
  public string GetSource() { return SourceText(Query(12, "GetSource")); }
  public bool ParameterExist(string name) { return Query(13, "ParameterExist", name ?? "") != 0; }
  public string GetParameter(string name) { return Text(14, "GetParameter", name ?? ""); }
  public string GetParameterName(int index) { return Text(15, "GetParameterName", null, index); }
  public void AddHttpHeader(string name, string value) {
    // The fault line of this operation has always named IsCommand; servers' logs match it.
    Query(16, "IsCommand", name ?? "", value ?? "");
  }
  public bool IsCommand(string cls, string command, string source) {
    return Query(19, "IsCommand", cls, command, SourceCode(source)) != 0;
  }
  public void SetError(string text, int code, string info) {
    SetErrorSlot(0, "SetError", text, null, code, info);
  }
}

// Wraps a TzDotnetCommand for a .NET procedure.
public sealed class TzsInt : TzWrapper, Tamzo.tzsint {
  public TzsInt(IntPtr command) : base(command, TzIface.DotnetCommand) {}

  public int Command(string command) { return RunCommand(command) ? 1 : 0; }
  public string GetSessionId() { return Text(5, "GetSessionId"); }
  public string GetService() { return Text(6, "GetService"); }
  public string GetClass() { return Text(7, "GetClass"); }
  public string GetCommand() { return Text(8, "GetCommand"); }
  public string GetInContainer() { return Text(9, "GetInContainer"); }
  public string GetOutContainer() { return Text(10, "GetOutContainer"); }
  public string GetLanguage() { return Text(11, "GetLanguage"); }
  public string GetError(string name) { return Text(12, "GetError", name ?? ""); }
  public int GetNumParameters() { return Query(13, "GetNumParameters"); }
  public string GetSource() { return SourceText(Query(14, "GetSource")); }
  public bool ParameterExist(string name) { return Query(15, "ParameterExist", name ?? "") != 0; }
  public string GetParameter(string name) { return Text(16, "GetParameter", name ?? ""); }
  public string GetParameterName(int index) { return Text(17, "GetParameterName", null, index); }
  public void SetError(string text) { SetErrorSlot(2, "SetError", text, null, 0, null); }
  public void SetErrorEx(string text, string cls, int code, string info) {
    SetErrorSlot(3, "SetErrorEx", text, cls, code, info);
  }
}

}  // namespace TzDotnet
