// Services the bridge tests load. Each reports what it saw by running server commands, which the
// test's fake server records.
using System;
using System.Text;
using System.Threading;
using Tamzo;

// The class an assembly path without ":Class" names: the file name, svc.
public class svc : ServiceEntryPoint {
  public override bool Init(tzcmd cmd) { return cmd.Command("INIT svc"); }
  public override bool Command(tzcmd cmd) { return cmd.Command("CLASS svc"); }
  public override bool Exit(tzcmd cmd) { return cmd.Command("EXIT svc"); }
}

namespace Tests {

// Reports every operation of tzcmd in one line.
public class Echo : ServiceEntryPoint {
  public override bool Init(tzcmd cmd) { return cmd.Command("INIT Tests.Echo"); }
  public override bool Exit(tzcmd cmd) { return cmd.Command("EXIT Tests.Echo"); }
  public override bool Command(tzcmd cmd) {
    StringBuilder s = new StringBuilder("ECHO");
    s.Append(" session=").Append(cmd.GetSessionId());
    s.Append(" class=").Append(cmd.GetClass());
    s.Append(" command=").Append(cmd.GetCommand());
    s.Append(" in=").Append(cmd.GetInContainer());
    s.Append(" out=").Append(cmd.GetOutContainer());
    s.Append(" language=").Append(cmd.GetLanguage());
    s.Append(" machine=").Append(cmd.GetMachineName());
    s.Append(" user=").Append(cmd.GetMachineUser());
    s.Append(" error=").Append(cmd.GetError("LAST"));
    s.Append(" source=").Append(cmd.GetSource());
    s.Append(" exists=").Append(cmd.ParameterExist("TEXT")).Append(",").Append(cmd.ParameterExist("NOPE"));
    s.Append(" is=").Append(cmd.IsCommand("APP", null, "CLIENT")).Append(",")
        .Append(cmd.IsCommand(null, "ECHO", "BROWSER")).Append(",")
        .Append(cmd.IsCommand(null, null, "NOSUCH"));
    int n = cmd.GetNumParameters();
    s.Append(" n=").Append(n);
    for (int i = 0; i < n; i++) {
      string name = cmd.GetParameterName(i);
      s.Append(" ").Append(name).Append("=").Append(cmd.GetParameter(name));
    }
    cmd.AddHttpHeader("X-Echo", cmd.GetParameter("TEXT"));
    return cmd.Command(s.ToString());
  }
}

// Runs the server command in its parameter RUN and hands the result back through SetError.
public class Run : ServiceEntryPoint {
  public override bool Command(tzcmd cmd) {
    bool ok = cmd.Command(cmd.GetParameter("RUN"));
    cmd.SetError(ok ? cmd.GetResult() : "FAILED", ok ? 0 : 1, "run");
    return ok;
  }
}

public class Throw : ServiceEntryPoint {
  public override bool Command(tzcmd cmd) {
    throw new InvalidOperationException("service failed on purpose");
  }
}

public class Refuse : ServiceEntryPoint {
  public override bool Command(tzcmd cmd) { return false; }
}

// Init fails: false, or an exception when MODE is "throw".
public class InitFails : ServiceEntryPoint {
  public override bool Init(tzcmd cmd) {
    cmd.Command("INIT Tests.InitFails");
    if (cmd.GetParameter("MODE") == "throw") throw new Exception("init failed on purpose");
    return false;
  }
  public override bool Command(tzcmd cmd) { return true; }
}

// A renderer: echoes its input into the page, or fails as the page name asks.
public class Page : ServiceEntryPoint {
  public override bool Command(tzcmd cmd) { return true; }
  public override bool Render(ref tzrend page) {
    switch (page.PageName) {
      case "refuse":
        page.Reason = "page refused";
        return false;
      case "throw":
        throw new InvalidOperationException("render failed on purpose");
      case "empty":
        page.ContentType = "text/plain";
        return true;
      case "replace":
        page = null;
        return true;
    }
    string input = Encoding.UTF8.GetString(page.Input, 0, page.Input.Length);
    string text = page.AppName + "|" + page.PageName + "|" + page.SessionId + "|" +
                  page.InputEncoding + "|" + page.InputLength + "|" + input;
    page.Output = Encoding.UTF8.GetBytes(text);
    page.ContentType = "text/html; charset=utf-8";
    return true;
  }
}

// Holds its command until the server lets it go: SLOW STARTED blocks in the fake server.
public class Slow : ServiceEntryPoint {
  public override bool Command(tzcmd cmd) {
    if (!cmd.Command("SLOW STARTED")) return false;
    Thread.Sleep(50);
    return cmd.Command("SLOW DONE");
  }
}

// Runs a server command that itself calls the bridge again (on the same thread).
public class Relay : ServiceEntryPoint {
  public override bool Command(tzcmd cmd) {
    bool ok = cmd.Command("RELAY " + cmd.GetParameter("TO"));
    return ok && cmd.Command("RELAYED " + cmd.GetResult());
  }
}

// Counts its commands, so two threads on one service can be checked.
public class Counter : ServiceEntryPoint {
  int count;
  public override bool Command(tzcmd cmd) {
    int now = Interlocked.Increment(ref count);
    return cmd.Command("COUNT " + cmd.GetParameter("WHO") + " " + (now > 0 ? "ok" : "bad"));
  }
}

public class Trivial : ServiceEntryPoint {
  public override bool Command(tzcmd cmd) { return true; }
}

// Not a service at all.
public class NotAService {
}

}  // namespace Tests
