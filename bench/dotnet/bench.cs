// The trivial service and procedure the tzdotnet benchmark calls, and a procedure that calls the
// same methods directly in a loop, for the managed cost alone.
using System;
using System.Diagnostics;
using Tamzo;

namespace Bench {

public class Trivial : ServiceEntryPoint {
  public override bool Command(tzcmd cmd) { return true; }
}

public class TrivialProc : ProcedureEntryPoint {
  public override void Main(tzsint cmd) {}
}

// Calls Trivial.Command and TrivialProc.Main N times each; reports "<command ns> <main ns>" per
// call through SetError.
public class DirectLoop : ProcedureEntryPoint {
  public override void Main(tzsint cmd) {
    int n = int.Parse(cmd.GetParameter("N"));
    ServiceEntryPoint service = new Trivial();
    ProcedureEntryPoint procedure = new TrivialProc();
    Stopwatch w = Stopwatch.StartNew();
    for (int i = 0; i < n; i++) service.Command(null);
    double commandNs = w.Elapsed.TotalMilliseconds * 1e6 / n;
    w.Restart();
    for (int i = 0; i < n; i++) procedure.Main(null);
    double mainNs = w.Elapsed.TotalMilliseconds * 1e6 / n;
    cmd.SetError(commandNs.ToString("F1") + " " + mainNs.ToString("F1"));
  }
}

}  // namespace Bench
