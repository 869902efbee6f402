// Procedures the bridge tests run.
using System;
using System.Text;
using Tamzo;

public class procs : ProcedureEntryPoint {
  public override void Main(tzsint cmd) { cmd.Command("PROC procs"); }
}

namespace Tests {

// Reports every operation of tzsint in one line, then sets the error as asked.
public class EchoProc : ProcedureEntryPoint {
  public override void Main(tzsint cmd) {
    StringBuilder s = new StringBuilder("ECHO");
    s.Append(" session=").Append(cmd.GetSessionId());
    s.Append(" service=").Append(cmd.GetService());
    s.Append(" class=").Append(cmd.GetClass());
    s.Append(" command=").Append(cmd.GetCommand());
    s.Append(" in=").Append(cmd.GetInContainer());
    s.Append(" out=").Append(cmd.GetOutContainer());
    s.Append(" language=").Append(cmd.GetLanguage());
    s.Append(" error=").Append(cmd.GetError("LAST"));
    s.Append(" source=").Append(cmd.GetSource());
    s.Append(" exists=").Append(cmd.ParameterExist("TEXT")).Append(",").Append(cmd.ParameterExist("NOPE"));
    int n = cmd.GetNumParameters();
    s.Append(" n=").Append(n);
    for (int i = 0; i < n; i++) {
      string name = cmd.GetParameterName(i);
      s.Append(" ").Append(name).Append("=").Append(cmd.GetParameter(name));
    }
    cmd.Command(s.ToString());
    if (cmd.ParameterExist("ERROR")) cmd.SetError(cmd.GetParameter("ERROR"));
    if (cmd.ParameterExist("ERROREX")) cmd.SetErrorEx(cmd.GetParameter("ERROREX"), "CLS", 42, "info");
  }
}

// Runs the command in RUN and hands the result back through SetError.
public class RunProc : ProcedureEntryPoint {
  public override void Main(tzsint cmd) {
    int ok = cmd.Command(cmd.GetParameter("RUN"));
    cmd.SetError(ok == 1 ? cmd.GetResult() : "FAILED");
  }
}

public class ThrowProc : ProcedureEntryPoint {
  public override void Main(tzsint cmd) {
    throw new InvalidOperationException("procedure failed on purpose");
  }
}

public class Trivial : ProcedureEntryPoint {
  public override void Main(tzsint cmd) {}
}

public class NotAProc {
}

}  // namespace Tests

namespace Tests {

// Tells whether its domain has run it before: statics live as long as the domain.
public class Mark : ProcedureEntryPoint {
  static bool seen;
  public override void Main(tzsint cmd) {
    cmd.Command(seen ? "MARK seen" : "MARK fresh");
    seen = true;
  }
}

}  // namespace Tests

namespace Tests {

// Allocates a little and forces a full collection, which stops every thread the runtime knows.
public class Collect : ProcedureEntryPoint {
  public override void Main(tzsint cmd) {
    object[] keep = new object[256];
    for (int i = 0; i < 20000; i++) keep[i % keep.Length] = new byte[64];
    GC.Collect();
    GC.KeepAlive(keep);
  }
}

}  // namespace Tests
