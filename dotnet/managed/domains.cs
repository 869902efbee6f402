// The bridge's bookkeeping in the runtime's first domain: the application domains by key and the
// loaded services by name. The native half counts the calls running in each domain and finds a
// service's domain by name; every change here is reported to it (TzNative), and a domain is
// retired there, which waits for its running calls, before it is unloaded.
using System;
using System.Collections;
using System.Threading;

namespace TzDotnet {

// One application domain.
public sealed class TzDomainEntry {
  public string Key;
  public AppDomain Domain;
  public int Id;
  public bool Removed;
}

public sealed class TzAppDomains {
  public Hashtable Domains = new Hashtable();          // key -> TzDomainEntry
  public object ProtectDomains = new object();

  public static string Key(string type, string name) { return type + "::" + name; }

  // Probing folders below the installation directory, by domain type.
  static string ProbingPath(string type, string name) {
    switch (type) {
      case "APPLICATION": return "Bin;Applications/" + name + "/Procs";
      case "SERVICE": return "Bin;Services/" + name + "/Procs";
      case "WSERVICE": return "Bin;Webervices/" + name + "/Procs";
      case "SYSTEM": return "Bin;Procs";
      default: return "Bin;";
    }
  }

  // The domain for (type, name), created when missing; null when it cannot be created. Caller
  // holds ProtectDomains.
  TzDomainEntry GetAddLocked(string type, string name) {
    string key = Key(type, name);
    TzDomainEntry entry = (TzDomainEntry)Domains[key];
    if (entry != null) return entry;
    AppDomain domain = null;
    try {
      AppDomainSetup setup = new AppDomainSetup();
      setup.ApplicationBase = StringConvert.NewStringUTF(TzNative.GetTamzoDir());
      setup.ApplicationName = key;
      setup.PrivateBinPath = ProbingPath(type, name);
      domain = AppDomain.CreateDomain(key, null, setup);
    } catch (Exception e) {
      Console.WriteLine("Error CreateDomain: " + e.Message);
      return null;
    }
    if (domain == null) {
      Console.WriteLine("Error CreateDomain");
      return null;
    }
    entry = new TzDomainEntry();
    entry.Key = key;
    entry.Domain = domain;
    entry.Id = domain.Id;
    Domains[key] = entry;
    return entry;
  }

  public TzDomainEntry GetAdd(string type, string name) {
    lock (ProtectDomains) return GetAddLocked(type, name);
  }

  // GetAdd, counting a call that starts in the domain (released by the native side). Null on
  // failure.
  public TzDomainEntry AcquireEntry(string type, string name) {
    lock (ProtectDomains) {
      TzDomainEntry entry = GetAddLocked(type, name);
      if (entry != null && TzNative.CountCall(entry.Id) == 0) return null;
      return entry;
    }
  }

  // AcquireEntry by key parts; the domain id, 0 on failure.
  public int Acquire(string type, string name) {
    TzDomainEntry entry = AcquireEntry(type, name);
    return entry == null ? 0 : entry.Id;
  }

  // A call running in a domain (through a server command it runs) cannot have that domain
  // unloaded: the unload would wait for the call itself. Such a domain stays.
  static bool MayUnload(TzDomainEntry entry) {
    if (TzNative.InCallOnThisThread(entry.Id) == 0) return true;
    Console.WriteLine("Error UnlodDomain: " + entry.Key + " is running the call that unloads it");
    return false;
  }

  // Waits for the calls running in the domain, then unloads it. Called without the lock, once the
  // entry is out of the table.
  static void Unload(TzDomainEntry entry) {
    TzNative.RetireDomain(entry.Id);
    try {
      AppDomain.Unload(entry.Domain);
    } catch (Exception e) {
      Console.WriteLine("Error UnlodDomain: " + e.Message);
    }
  }

  public void Remove(string type, string name) {
    TzDomainEntry entry;
    lock (ProtectDomains) {
      string key = Key(type, name);
      entry = (TzDomainEntry)Domains[key];
      if (entry == null) return;
      if (!MayUnload(entry)) return;
      Domains.Remove(key);
      entry.Removed = true;
    }
    Unload(entry);
  }

  public void Clear() {
    ArrayList entries = new ArrayList();
    lock (ProtectDomains) {
      foreach (TzDomainEntry entry in Domains.Values) {
        if (MayUnload(entry)) entries.Add(entry);
      }
      foreach (TzDomainEntry entry in entries) {
        Domains.Remove(entry.Key);
        entry.Removed = true;
      }
    }
    foreach (TzDomainEntry entry in entries) Unload(entry);
  }
}

// The loaded services, by name: each lives in the domain ("SERVICE", name), where the service
// object itself is kept (TzDotnetEnv), so calls reach it without crossing a domain boundary.
public sealed class TzDotnetEnvList {
  public Hashtable Environments = new Hashtable();     // service name -> TzDomainEntry
  public object ProtectEnvironments = new object();

  public TzDomainEntry Find(string name) {
    lock (ProtectEnvironments) return (TzDomainEntry)Environments[name];
  }

  // Registers the service (nativeName: the same name as the server passed it) unless it is there
  // already. Returns false when it was.
  public bool TryAdd(string name, IntPtr nativeName, TzDomainEntry entry) {
    lock (ProtectEnvironments) {
      TzDomainEntry present = (TzDomainEntry)Environments[name];
      if (present != null && !present.Removed) return false;
      Environments[name] = entry;
      TzNative.BindService(nativeName, entry.Id);
      return true;
    }
  }

  // Drops the service if it still lives in the domain with that id.
  public void Remove(string name, IntPtr nativeName, int domainId) {
    lock (ProtectEnvironments) {
      TzDomainEntry present = (TzDomainEntry)Environments[name];
      if (present != null && present.Id == domainId) Environments.Remove(name);
      TzNative.UnbindService(nativeName, domainId);
    }
  }

  // Drops every service whose domain has been removed (the native side dropped them on retiring
  // the domain).
  public void Prune() {
    lock (ProtectEnvironments) {
      ArrayList gone = new ArrayList();
      foreach (DictionaryEntry pair in Environments) {
        if (((TzDomainEntry)pair.Value).Removed) gone.Add(pair.Key);
      }
      foreach (object key in gone) Environments.Remove(key);
    }
  }
}

public static class Globals {
  public static readonly TzAppDomains Domains;
  public static readonly TzDotnetEnvList Environments;

  static Globals() {
    Domains = new TzAppDomains();
    Environments = new TzDotnetEnvList();
  }
}

// Entry points of the native half into the first domain. None lets an exception escape.
public static class TzRootEntry {
  const string kServiceType = "SERVICE";

  // The domain (type, name), created when missing, with the call counted; 0 on failure.
  public static int AcquireDomain(IntPtr type, IntPtr name) {
    try {
      return Globals.Domains.Acquire(StringConvert.NewStringUTF(type),
                                     StringConvert.NewStringUTF(name));
    } catch (Exception e) {
      Console.WriteLine(e.Message);
      return 0;
    }
  }

  // Starts loading a service: -1 when it is loaded already, 0 when its domain cannot be had,
  // otherwise the id of its domain, with the call counted and the service registered.
  public static int BeginService(IntPtr nativeName) {
    try {
      string name = StringConvert.NewStringUTF(nativeName);
      lock (Globals.Environments.ProtectEnvironments) {
        TzDomainEntry present = Globals.Environments.Find(name);
        if (present != null && !present.Removed) return -1;
        TzDomainEntry entry = Globals.Domains.AcquireEntry(kServiceType, name);
        if (entry == null) return 0;
        Globals.Environments.TryAdd(name, nativeName, entry);
        return entry.Id;
      }
    } catch (Exception e) {
      Console.WriteLine(e.Message);
      return 0;
    }
  }

  // Forgets a service (after its exit, or a failed load); removeDomain also unloads its domain.
  public static int EndService(IntPtr nativeName, int id, int removeDomain) {
    try {
      string name = StringConvert.NewStringUTF(nativeName);
      Globals.Environments.Remove(name, nativeName, id);
      if (removeDomain != 0) Globals.Domains.Remove(kServiceType, name);
    } catch (Exception e) {
      Console.WriteLine(e.Message);
    }
    return 0;
  }

  public static int UnloadDomain(IntPtr type, IntPtr name) {
    try {
      Globals.Domains.Remove(StringConvert.NewStringUTF(type), StringConvert.NewStringUTF(name));
      Globals.Environments.Prune();
    } catch (Exception e) {
      Console.WriteLine(e.Message);
    }
    return 0;
  }

  public static int Clear() {
    try {
      Globals.Domains.Clear();
      Globals.Environments.Prune();
    } catch (Exception e) {
      Console.WriteLine(e.Message);
    }
    return 0;
  }
}

}  // namespace TzDotnet
