import com.tamzoware.tamzo.tzcj.Int;

/**
 * LOCAL VARIABLE:GET through the Java binding beside the same command through the C API, in one
 * run. Prints one line per workload: workload=<name> ... so runs can be compared.
 */
public final class JavaBench {
  static {
    System.loadLibrary("tzc_bench_hooks");
  }

  private static final String GET = "TZ_CMD=|LOCAL:VARIABLE:GET| NAME=|a|";

  /** Runs n VARIABLE:GET commands through TzCommand on a request of its own; nanoseconds taken. */
  private static native long cVariableGet(long n);

  private static void report(String name, long ops, long nanos) {
    System.out.printf("workload=%s ops=%d seconds=%.3f ops_per_s=%.0f ns_per_op=%.1f%n", name, ops,
        nanos / 1e9, ops * 1e9 / nanos, (double) nanos / ops);
  }

  private static long javaCommands(long h, long n, boolean withResult) {
    final long start = System.nanoTime();
    long length = 0;
    for (long i = 0; i < n; ++i) {
      Int._Command(h, GET);
      if (withResult) length += Int._GetResult(h).length();
    }
    final long nanos = System.nanoTime() - start;
    if (withResult && length != 5 * n) throw new IllegalStateException("wrong results");
    return nanos;
  }

  public static void main(String[] args) {
    final long n = args.length > 0 ? Long.parseLong(args[0]) : 1_000_000;
    final int rounds = 5;
    final long h = Int._OpenRequest("");
    Int._Command(h, "TZ_CMD=|LOCAL:VARIABLE:SET| NAME=|a| VALUE=|12345|");
    javaCommands(h, n / 5, true);  // warm-up, and the JIT compiles the loops
    cVariableGet(n / 5);
    // The rounds alternate, and each workload keeps its best round, so that a busy machine
    // disturbs the comparison as little as possible.
    long c = Long.MAX_VALUE;
    long command = Long.MAX_VALUE;
    long both = Long.MAX_VALUE;
    for (int round = 0; round < rounds; ++round) {
      c = Math.min(c, cVariableGet(n));
      command = Math.min(command, javaCommands(h, n, false));
      both = Math.min(both, javaCommands(h, n, true));
    }
    report("c_variable_get", n, c);
    report("java_command", n, command);
    report("java_command_and_result", n, both);
    System.out.printf("java_overhead command=%.2fx command_and_result=%.2fx (goal: at most 2x;"
        + " best of %d rounds)%n", (double) command / c, (double) both / c, rounds);
    Int._CloseRequest(h);
  }
}
