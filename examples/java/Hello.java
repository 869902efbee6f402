// The Java binding in five lines. Build the library first (make build), then, from the top of
// the source tree:
//   javac -cp build/release/client/java/tzc.jar -d build/hello examples/java/Hello.java
//   java -Djava.library.path=build/release/client -cp build/release/client/java/tzc.jar:build/hello Hello
import com.tamzoware.tamzo.tzcj.Int;

public class Hello {
  public static void main(String[] args) {
    long h = Int._OpenRequest("Server=|127.0.0.1:1081|");                  // 0 on failure
    Int._Command(h, "TZ_CMD=|LOCAL:VARIABLE:SET| NAME=|a| VALUE=|Hello from tzc|");
    if (Int._Command(h, "TZ_CMD=|LOCAL:VARIABLE:GET| NAME=|a|") == 1)      // 1 ok, 0 failed
      System.out.println(Int._GetResult(h));                               // the whole result
    Int._CloseRequest(h);
  }
}
