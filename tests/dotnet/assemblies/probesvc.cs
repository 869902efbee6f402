// A service whose helper assembly lies only in its domain's probing folder
// (<installation>/Services/<name>/Procs).
using Tamzo;

public class probesvc : ServiceEntryPoint {
  public override bool Command(tzcmd cmd) { return cmd.Command("PROBE " + Helper.Greeting.Text()); }
}
