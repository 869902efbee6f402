// The helper assembly of probesvc.
namespace Helper {
public static class Greeting {
  public static string Text() { return "hello from the probing path"; }
}
}
