// Stand-in for the API assembly that ships with the server: the base classes and interfaces that
// .NET services and procedures compile against, and that the bridge implements and calls. Only
// what the bridge uses is here.
using System;

[assembly: System.Reflection.AssemblyVersion("1.0.0.0")]

namespace Tamzo {

// Source texts of GetSource and IsCommand: CLIENT, BROWSER, PROCEDURE, SERVICE, SERVER.

// What a service sees of one command.
public interface tzcmd {
  bool Command(string command);
  string GetResult();
  string GetSessionId();
  string GetClass();
  string GetCommand();
  string GetInContainer();
  string GetOutContainer();
  string GetLanguage();
  string GetMachineName();
  string GetMachineUser();
  string GetError(string name);
  string GetParameter(string name);
  string GetParameterName(int index);
  int GetNumParameters();
  bool ParameterExist(string name);
  string GetSource();
  void SetError(string text, int code, string info);
  bool IsCommand(string cls, string command, string source);
  void AddHttpHeader(string name, string value);
}

// What a procedure sees of its call.
public interface tzsint {
  int Command(string command);
  string GetResult();
  string GetSessionId();
  string GetService();
  string GetClass();
  string GetCommand();
  string GetInContainer();
  string GetOutContainer();
  string GetLanguage();
  string GetError(string name);
  string GetParameter(string name);
  string GetParameterName(int index);
  int GetNumParameters();
  bool ParameterExist(string name);
  string GetSource();
  void SetError(string text);
  void SetErrorEx(string text, string cls, int code, string info);
}

// One page to render: the request's data in, the page out.
public class tzrend {
  public string AppName;
  public string PageName;
  public string SessionId;
  public string InputEncoding;
  public int InputLength;
  public byte[] Input;
  public byte[] Output;
  public string ContentType;
  public string Reason;
}

// Base of a long-lived service: initialised once, then sent commands, then shut down.
public abstract class ServiceEntryPoint : MarshalByRefObject {
  public virtual bool Init(tzcmd cmd) { return true; }
  public abstract bool Command(tzcmd cmd);
  public virtual bool Exit(tzcmd cmd) { return true; }
  // Services that render pages override this.
  public virtual bool Render(ref tzrend page) {
    page.Reason = "This service does not render pages";
    return false;
  }
}

// Base of a one-shot procedure.
public abstract class ProcedureEntryPoint : MarshalByRefObject {
  public abstract void Main(tzsint cmd);
}

}  // namespace Tamzo
