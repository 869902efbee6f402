// Entry points that run inside a service's or a procedure's own application domain: the native
// half switches to the domain and calls these statics directly, so neither the service object nor
// the wrappers ever cross a domain boundary. Managed exceptions are caught here and only their
// messages leave, as console lines.
using System;
using System.Collections;
using System.Reflection;
using System.Runtime.InteropServices;

namespace TzDotnet {

// One loaded service, kept in its domain.
public sealed class TzDotnetEnv : IDisposable {
  public string ServiceName = "";
  public Tamzo.ServiceEntryPoint obj;

  public TzDotnetEnv(string serviceName) { ServiceName = serviceName ?? ""; }

  // Creates the service object from the assembly file; prints why when it cannot.
  public bool LoadClass(string assemblyPath, string className) {
    Dispose();
    try {
      obj = (Tamzo.ServiceEntryPoint)Activator.CreateInstanceFrom(assemblyPath, className).Unwrap();
    } catch (Exception e) {
      Console.WriteLine("Error CreateInstanceFromAndUnwrap: " + e.Message);
      obj = null;
    }
    return obj != null;
  }

  // A service is a renderer when its own class (or one between it and the base) has Render.
  public bool IsRenderer() {
    if (obj == null) return false;
    for (Type t = obj.GetType(); t != null && t != typeof(Tamzo.ServiceEntryPoint); t = t.BaseType) {
      MethodInfo[] methods = t.GetMethods(BindingFlags.Public | BindingFlags.NonPublic |
                                          BindingFlags.Instance | BindingFlags.DeclaredOnly);
      foreach (MethodInfo m in methods) {
        if (m.Name == "Render") return true;
      }
    }
    return false;
  }

  public void Dispose() {
    IDisposable disposable = obj as IDisposable;
    obj = null;
    if (disposable != null) disposable.Dispose();
  }
}

public static class TzServiceEntry {
  // The service of this domain (a domain holds one service).
  static TzDotnetEnv current;

  // Loads the service object, replacing (and disposing) one loaded before. 1 or 0.
  public static int Load(IntPtr name, IntPtr assemblyPath, IntPtr className) {
    try {
      TzDotnetEnv env = new TzDotnetEnv(StringConvert.NewStringUTF(name));
      if (!env.LoadClass(StringConvert.NewStringUTF(assemblyPath),
                         StringConvert.NewStringUTF(className))) {
        return 0;
      }
      TzDotnetEnv previous = current;
      current = env;
      if (previous != null) previous.Dispose();
      return 1;
    } catch (Exception e) {
      Console.WriteLine(e.Message);
      return 0;
    }
  }

  static void Drop(TzDotnetEnv env) {
    if (current == env) current = null;
    try {
      env.Dispose();
    } catch (Exception e) {
      Console.WriteLine(e.Message);
    }
  }

  // Calls the service's Init; on failure the service is dropped. 1 or 0.
  public static int Init(IntPtr command) {
    TzDotnetEnv env = current;
    Tamzo.ServiceEntryPoint service = env == null ? null : env.obj;
    if (service == null) return 0;
    TzCmd cmd = new TzCmd(command, env.ServiceName);
    bool ok = false;
    try {
      ok = service.Init(cmd);
    } catch (Exception e) {
      Console.WriteLine(e.Message);
    } finally {
      cmd.Dispose();
    }
    if (!ok) Drop(env);
    return ok ? 1 : 0;
  }

  public static int Command(IntPtr command) {
    TzDotnetEnv env = current;
    Tamzo.ServiceEntryPoint service = env == null ? null : env.obj;
    if (service == null) return 0;
    TzCmd cmd = new TzCmd(command, env.ServiceName);
    try {
      return service.Command(cmd) ? 1 : 0;
    } catch (Exception e) {
      Console.WriteLine(e.Message);
      return 0;
    } finally {
      cmd.Dispose();
    }
  }

  // Calls the service's Exit and drops the service whatever it answers. 1 or 0.
  public static int Exit(IntPtr command) {
    TzDotnetEnv env = current;
    Tamzo.ServiceEntryPoint service = env == null ? null : env.obj;
    if (service == null) return 0;
    TzCmd cmd = new TzCmd(command, env.ServiceName);
    bool ok = false;
    try {
      ok = service.Exit(cmd);
    } catch (Exception e) {
      Console.WriteLine(e.Message);
    } finally {
      cmd.Dispose();
      Drop(env);
    }
    return ok ? 1 : 0;
  }

  const int kRendInputEncoding = 2;
  const int kRendPageName = 3;
  const int kRendSessionId = 7;
  const int kRendAppName = 8;
  const int kRendSetError = 9;
  const int kRendSetContentType = 10;

  static void RendSet(IntPtr renderer, int slot, string text) {
    IntPtr native = StringConvert.GetStringUTFChars(text ?? "");
    try {
      TzNative.RendSetText(renderer, slot, native);
    } finally {
      StringConvert.ReleaseStringUTFChars(native);
    }
  }

  static string RendGet(IntPtr renderer, int slot) {
    return StringConvert.NewStringUTF(TzNative.RendText(renderer, slot));
  }

  // Lets the service render one page. 1 or 0; every failure reaches the renderer's SetError.
  public static int Render(IntPtr renderer) {
    try {
      TzDotnetEnv env = current;
      Tamzo.ServiceEntryPoint service = env == null ? null : env.obj;
      if (service == null) {
        RendSet(renderer, kRendSetError, "Dotnet service not initialized");
        return 0;
      }
      if (!env.IsRenderer()) {
        RendSet(renderer, kRendSetError, "This is not a renderer service");
        return 0;
      }
      Tamzo.tzrend page = new Tamzo.tzrend();
      try {
        return RenderPage(renderer, service, ref page);
      } finally {
        IDisposable disposable = page as IDisposable;
        if (disposable != null) disposable.Dispose();
      }
    } catch (Exception e) {
      Console.WriteLine(e.Message);
      return 0;
    }
  }

  static int RenderPage(IntPtr renderer, Tamzo.ServiceEntryPoint service, ref Tamzo.tzrend page) {
    bool copied = true;
    try {
      page.AppName = RendGet(renderer, kRendAppName);
      page.PageName = RendGet(renderer, kRendPageName);
      page.SessionId = RendGet(renderer, kRendSessionId);
      page.InputEncoding = RendGet(renderer, kRendInputEncoding);
      int length;
      IntPtr input = TzNative.RendInput(renderer, out length);
      page.InputLength = length;
      page.Input = new byte[length];
      if (length > 0) Marshal.Copy(input, page.Input, 0, length);
    } catch (Exception) {
      copied = false;
      RendSet(renderer, kRendSetError, "Error when copying input buffer");
    }
    TzNative.RendReleaseInput(renderer);
    if (!copied) return 0;

    bool ok;
    try {
      ok = service.Render(ref page);
    } catch (Exception e) {
      Console.WriteLine(e.Message);
      if (page == null) page = new Tamzo.tzrend();
      page.Reason = "Exception occured in Render method";
      ok = false;
    }
    if (page == null) {
      RendSet(renderer, kRendSetError, "");
      return 0;
    }
    if (!ok) {
      RendSet(renderer, kRendSetError, page.Reason);
      return 0;
    }
    RendSet(renderer, kRendSetContentType, page.ContentType);
    byte[] output = page.Output;
    if (output != null && output.Length > 0) {
      IntPtr buffer = TzNative.RendAllocate(renderer, output.Length);
      if (buffer == IntPtr.Zero) {
        RendSet(renderer, kRendSetError, "Not enough memory to allocate output buffer");
        return 0;
      }
      try {
        Marshal.Copy(output, 0, buffer, output.Length);
      } catch (Exception) {
        RendSet(renderer, kRendSetError, "Error when copying output buffer");
        return 0;
      }
    }
    return 1;
  }
}

public static class TzProcedureEntry {
  // The procedure classes this domain has created, by assembly path and class name. Loading from
  // an assembly path resolves the path on every call, while an assembly once loaded in a domain
  // stays there unchanged, so the class found the first time is the one every later call gets.
  static readonly Hashtable classes = new Hashtable();

  static Tamzo.ProcedureEntryPoint Create(string assemblyPath, string className) {
    string key = assemblyPath + "\0" + className;
    Type type = (Type)classes[key];
    if (type != null) return (Tamzo.ProcedureEntryPoint)Activator.CreateInstance(type);
    object created = Activator.CreateInstanceFrom(assemblyPath, className).Unwrap();
    Tamzo.ProcedureEntryPoint procedure = (Tamzo.ProcedureEntryPoint)created;
    if (procedure == null) throw new InvalidCastException("no procedure object");
    lock (classes) classes[key] = created.GetType();
    return procedure;
  }

  // Creates the procedure object and runs its Main once. 1 when Main returned, 0 otherwise.
  public static int Run(IntPtr assemblyPath, IntPtr className, IntPtr command) {
    Tamzo.ProcedureEntryPoint procedure;
    try {
      procedure = Create(StringConvert.NewStringUTF(assemblyPath),
                         StringConvert.NewStringUTF(className));
    } catch (Exception e) {
      Console.WriteLine("Error CreateInstanceFromAndUnwrap: " + e.Message);
      return 0;
    }
    TzsInt cmd = null;
    try {
      cmd = new TzsInt(command);
      procedure.Main(cmd);
      return 1;
    } catch (Exception e) {
      Console.WriteLine("Error Hello");
      Console.WriteLine(e.Message);
      return 0;
    } finally {
      if (cmd != null) cmd.Dispose();
      IDisposable disposable = procedure as IDisposable;
      try {
        if (disposable != null) disposable.Dispose();
      } catch (Exception e) {
        Console.WriteLine(e.Message);
      }
    }
  }
}

}  // namespace TzDotnet
