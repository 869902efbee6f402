import com.tamzoware.tamzo.tzcj.Int;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.atomic.AtomicInteger;

/**
 * The Java binding in a real JVM. "JavaIntTest shipped" runs against libtzc.so as it is built;
 * "JavaIntTest hooks" runs against the test copy of the library that also has TzTestHooks (a
 * fixed clock for the idle expiry, TzExitLib). Exits with 1 when a check fails.
 */
public final class JavaIntTest {
  private static final AtomicInteger failures = new AtomicInteger();
  private static Path scratch;

  private interface Case {
    void run() throws Exception;
  }

  public static void main(String[] args) throws Exception {
    final boolean hooks = args.length > 0 && args[0].equals("hooks");
    scratch = Files.createTempDirectory("tzc-java-test");
    run("long results", JavaIntTest::longResults);
    run("unknown handles", JavaIntTest::unknownHandles);
    run("failed command keeps the last result", JavaIntTest::failedCommandKeepsResult);
    run("connect string with Unicode", JavaIntTest::connectWithUnicode);
    run("text outside the BMP", JavaIntTest::textOutsideTheBmp);
    run("two threads on two handles", JavaIntTest::twoThreadsTwoHandles);
    run("two threads on one handle", JavaIntTest::twoThreadsOneHandle);
    run("closing during calls", JavaIntTest::closeDuringCalls);
    if (hooks) {
      run("tzcfx expiry", JavaIntTest::fxExpiry);
      run("library released and used again", JavaIntTest::exitAndReuse);
    }
    deleteTree(scratch);
    if (failures.get() > 0) {
      System.err.println(failures.get() + " check(s) failed");
      System.exit(1);
    }
    System.out.println("Java binding: all checks passed" + (hooks ? " (with hooks)" : ""));
  }

  private static void run(String name, Case c) {
    final int before = failures.get();
    try {
      c.run();
    } catch (Throwable t) {
      fail(name + ": " + t);
    }
    System.out.println((failures.get() == before ? "ok     " : "FAILED ") + name);
  }

  private static void fail(String what) {
    failures.incrementAndGet();
    System.err.println("check failed: " + what);
  }

  private static void check(boolean ok, String what) {
    if (!ok) fail(what);
  }

  private static void equal(Object expected, Object actual, String what) {
    if (!expected.equals(actual)) {
      String shown = String.valueOf(actual);
      if (shown.length() > 80) shown = shown.substring(0, 80) + "... (" + shown.length() + ")";
      fail(what + ": expected " + expected.toString().length() + " chars <"
          + (expected.toString().length() > 80 ? "long" : expected) + ">, got <" + shown + ">");
    }
  }

  private static String set(String name, String value) {
    return "TZ_CMD=|LOCAL:VARIABLE:SET| NAME=|" + name + "| VALUE=|" + value + "|";
  }

  private static String get(String name) {
    return "TZ_CMD=|LOCAL:VARIABLE:GET| NAME=|" + name + "|";
  }

  private static long open() {
    final long handle = Int._OpenRequest("");
    check(handle != 0, "a request opens");
    return handle;
  }

  // A 5000-byte result comes back whole, on the first call and on the next one of that size.
  private static void longResults() {
    final long h = open();
    for (int length : new int[] {4095, 4096, 5000, 5000, 70000}) {
      final String value = "v".repeat(length);
      equal(1, Int._Command(h, set("big", value)), "set " + length);
      equal(1, Int._Command(h, get("big")), "get " + length);
      equal(value, Int._GetResult(h), "result of " + length);
    }
    Int._CloseRequest(h);
  }

  // Closed, never issued and other-class handles give 0 or the empty string.
  private static void unknownHandles() {
    final long closed = open();
    Int._CloseRequest(closed);
    final long fx = tzcfx.Int._OpenRequest("");
    check(fx != 0, "a tzcfx request opens");
    for (long h : new long[] {0, closed, fx, 123456789L, -1L, Long.MAX_VALUE}) {
      equal(0, Int._Command(h, set("a", "1")), "command on handle " + h);
      equal("", Int._GetResult(h), "result of handle " + h);
    }
    Int._CloseRequest(closed);  // twice: ignored
    Int._CloseRequest(fx);      // another class's handle: ignored
    equal(1, tzcfx.Int._Command(fx, "TZ_CMD=|LOCAL:REQUEST:GET_NUM_COMMANDS|"), "tzcfx handle");
    equal("0", tzcfx.Int._GetResult(fx), "tzcfx result");
    tzcfx.Int._CloseRequest(fx);
    equal(0, tzcfx.Int._Command(fx, "TZ_CMD=|LOCAL:REQUEST:GET_NUM_COMMANDS|"), "closed fx");
  }

  private static void failedCommandKeepsResult() {
    final long h = open();
    equal(1, Int._Command(h, set("a", "kept")), "set");
    equal(1, Int._Command(h, get("a")), "get");
    equal(0, Int._Command(h, "TZ_CMD=|LOCAL:NO_SUCH:COMMAND|"), "unknown command");
    equal(0, Int._Command(h, "TZ_CMD=|LOCAL:OBJECT:STRING_GET_VALUE| NAME=|missing|"), "missing object");
    equal("kept", Int._GetResult(h), "result after the failures");
    equal(0, Int._Command(h, null), "null command");
    equal("kept", Int._GetResult(h), "result after a null command");
    Int._CloseRequest(h);
  }

  private static void connectWithUnicode() {
    for (String connect : new String[] {"Unicode=|NO|", "Unicode=\"YES\"", null}) {
      final long h = Int._OpenRequest(connect);
      check(h != 0, "opens with " + connect);
      equal(1, Int._Command(h, set("u", "\u00e9")), "set with " + connect);
      equal(1, Int._Command(h, get("u")), "get with " + connect);
      equal("\u00e9", Int._GetResult(h), "result with " + connect);
      Int._CloseRequest(h);
    }
  }

  // Characters outside the BMP reach the library as UTF-8 and come back intact.
  private static void textOutsideTheBmp() throws Exception {
    final String text = "\u00e9\u20ac \ud83d\ude00 \ud834\udd1e \u4e2d\u6587 \udbff\udfff";
    final long h = open();
    equal(1, Int._Command(h, set("t\ud83d\ude00", text)), "set");
    equal(1, Int._Command(h, get("T\ud83d\ude00")), "get");
    equal(text, Int._GetResult(h), "round trip");

    // What the library writes is UTF-8 ...
    final Path out = scratch.resolve("out.txt");
    equal(1, Int._Command(h, "TZ_CMD=|LOCAL:OBJECT:CREATE| NAME=|t| TYPE=|TABLE| COLUMNS=|A| VALUE=|" + text + "|"), "table");
    equal(1, Int._Command(h, "TZ_CMD=|LOCAL:OBJECT:TABLE_EXPORT| NAME=|t| FILENAME=|" + out + "|"), "export");
    final String written = new String(Files.readAllBytes(out), StandardCharsets.UTF_8);
    equal(text, written.strip(), "exported bytes");
    // ... and what it reads as UTF-8 comes to Java as the same characters.
    final String read = "\ud83c\udf89 x\ud83d\ude00";
    final Path in = scratch.resolve("in.txt");
    Files.write(in, (read + "\n").getBytes(StandardCharsets.UTF_8));
    equal(1, Int._Command(h, "TZ_CMD=|LOCAL:OBJECT:TABLE_IMPORT| NAME=|t| FILENAME=|" + in + "| APPEND=|YES|"), "import");
    equal(1, Int._Command(h, "TZ_CMD=|LOCAL:OBJECT:TABLE_GET_CELL| NAME=|t| ROW=|2| COLNAME=|A|"), "cell");
    equal(read, Int._GetResult(h), "imported text");
    // A lone surrogate cannot be UTF-8: it arrives as U+FFFD.
    equal(1, Int._Command(h, set("lone", "a\ud83db")), "set lone surrogate");
    equal(1, Int._Command(h, get("lone")), "get lone surrogate");
    equal("a\ufffdb", Int._GetResult(h), "lone surrogate");
    Int._CloseRequest(h);
  }

  private static void runThreads(List<Thread> threads) throws InterruptedException {
    for (Thread t : threads) t.start();
    for (Thread t : threads) t.join();
  }

  private static void twoThreadsTwoHandles() throws Exception {
    final List<Thread> threads = new ArrayList<>();
    for (int t = 0; t < 2; ++t) {
      final boolean fx = t == 1;
      threads.add(new Thread(() -> {
        final long h = fx ? tzcfx.Int._OpenRequest("") : Int._OpenRequest("");
        for (int i = 0; i < 3000; ++i) {
          final String value = "n" + i + "\ud83d\ude00";
          final boolean ok = fx
              ? tzcfx.Int._Command(h, set("v", value)) == 1 && tzcfx.Int._Command(h, get("v")) == 1
                  && tzcfx.Int._GetResult(h).equals(value)
              : Int._Command(h, set("v", value)) == 1 && Int._Command(h, get("v")) == 1
                  && Int._GetResult(h).equals(value);
          if (!ok) {
            fail("thread " + (fx ? "tzcfx" : "tzcj") + " round " + i);
            break;
          }
        }
        if (fx) tzcfx.Int._CloseRequest(h); else Int._CloseRequest(h);
      }));
    }
    runThreads(threads);
  }

  // Calls on one handle run one at a time: every command succeeds and every result is whole.
  private static void twoThreadsOneHandle() throws Exception {
    final long h = open();
    final String[] values = {"a".repeat(6000), "b\ud83d\ude00".repeat(1500)};
    equal(1, Int._Command(h, set("v0", values[0])), "set v0");
    equal(1, Int._Command(h, set("v1", values[1])), "set v1");
    final List<Thread> threads = new ArrayList<>();
    for (int t = 0; t < 2; ++t) {
      final String name = "v" + t;
      threads.add(new Thread(() -> {
        for (int i = 0; i < 2000; ++i) {
          if (Int._Command(h, get(name)) != 1) {
            fail("command failed in " + name + " round " + i);
            break;
          }
          final String result = Int._GetResult(h);
          if (!result.equals(values[0]) && !result.equals(values[1])) {
            fail("torn result in " + name + " round " + i + ": " + result.length() + " chars");
            break;
          }
        }
      }));
    }
    runThreads(threads);
    Int._CloseRequest(h);
  }

  // A handle closed while another thread is calling on it: that thread's later calls give 0.
  private static void closeDuringCalls() throws Exception {
    final long h = open();
    final AtomicInteger succeeded = new AtomicInteger();
    final Thread caller = new Thread(() -> {
      boolean closed = false;
      for (int i = 0; i < 200000; ++i) {
        final int rc = Int._Command(h, get("nothing"));
        if (rc == 0) {
          closed = true;
          equal("", Int._GetResult(h), "result after close");
          break;
        }
        succeeded.incrementAndGet();
      }
      check(closed, "the caller sees the close");
    });
    Int._Command(h, set("nothing", "x"));
    caller.start();
    while (succeeded.get() < 100 && caller.isAlive()) Thread.onSpinWait();
    Int._CloseRequest(h);
    caller.join();
  }

  // tzcfx handles expire after more than an hour idle, checked when the next tzcfx handle is
  // opened; tzcj handles never expire.
  private static void fxExpiry() {
    final long t0 = 2_000_000_000L;
    TzTestHooks.setClock(t0);
    final long fx1 = tzcfx.Int._OpenRequest("");
    final long cj1 = Int._OpenRequest("");
    TzTestHooks.setClock(t0 + 3600);
    final long fx2 = tzcfx.Int._OpenRequest("");  // fx1 idle exactly an hour: kept
    TzTestHooks.setClock(t0 + 3601);
    final long cj2 = Int._OpenRequest("");  // the other class's open checks nothing
    equal(1, tzcfx.Int._Command(fx1, "TZ_CMD=|LOCAL:REQUEST:GET_NUM_COMMANDS|"), "fx1 kept");
    TzTestHooks.setClock(t0 + 3601 + 3601);
    final long fx3 = tzcfx.Int._OpenRequest("");  // fx1 and fx2 idle over an hour: gone
    equal(0, tzcfx.Int._Command(fx1, "TZ_CMD=|LOCAL:REQUEST:GET_NUM_COMMANDS|"), "fx1 expired");
    equal(0, tzcfx.Int._Command(fx2, "TZ_CMD=|LOCAL:REQUEST:GET_NUM_COMMANDS|"), "fx2 expired");
    equal("", tzcfx.Int._GetResult(fx2), "fx2 result");
    equal(1, tzcfx.Int._Command(fx3, "TZ_CMD=|LOCAL:REQUEST:GET_NUM_COMMANDS|"), "fx3");
    equal(1, Int._Command(cj1, "TZ_CMD=|LOCAL:REQUEST:GET_NUM_COMMANDS|"), "tzcj never expires");
    equal(1, Int._Command(cj2, "TZ_CMD=|LOCAL:REQUEST:GET_NUM_COMMANDS|"), "tzcj 2");
    Int._CloseRequest(cj1);
    Int._CloseRequest(cj2);
    tzcfx.Int._CloseRequest(fx3);
  }

  private static void exitAndReuse() {
    final long cj = open();
    final long fx = tzcfx.Int._OpenRequest("");
    equal(1, Int._Command(cj, set("a", "1")), "before release");
    equal(0, TzTestHooks.exitLib(), "TzExitLib");
    equal(0, Int._Command(cj, get("a")), "tzcj handle after release");
    equal(0, tzcfx.Int._Command(fx, get("a")), "tzcfx handle after release");
    equal("", Int._GetResult(cj), "result after release");
    final long again = open();
    check(again != cj, "a new handle");
    equal(1, Int._Command(again, set("a", "2")), "set after release");
    equal(1, Int._Command(again, get("a")), "get after release");
    equal("2", Int._GetResult(again), "result after release");
    Int._CloseRequest(again);
  }

  private static void deleteTree(Path root) throws Exception {
    try (var paths = Files.walk(root)) {
      paths.sorted(java.util.Comparator.reverseOrder()).forEach(p -> p.toFile().delete());
    }
  }
}
