package com.tamzoware.tamzo.tzcj;

/**
 * Requests of the tzc client library, from Java. A handle names one request of this class; it
 * stays valid until it is closed or the library is released (TzExitLib).
 *
 * <pre>
 * long h = Int._OpenRequest("Server=|127.0.0.1:1081|");
 * if (Int._Command(h, "TZ_CMD=|LOCAL:VARIABLE:GET| NAME=|a|") == 1) System.out.println(Int._GetResult(h));
 * Int._CloseRequest(h);
 * </pre>
 *
 * Text goes in and comes out as Java strings; the library sees UTF-8 and every request is opened
 * with Unicode="YES". Calls on one handle run one at a time; different handles run in parallel.
 */
public class Int {
  static {
    System.loadLibrary("tzc");
  }

  /** Opens a request from a connect string; the handle, or 0 when none could be opened. */
  public static native long _OpenRequest(String connect);

  /** Runs one command string; 1 on success, 0 on failure or for an unknown handle. */
  public static native int _Command(long handle, String command);

  /** The result of the last successful command on the handle; empty for an unknown handle. */
  public static native String _GetResult(long handle);

  /** Closes the request of the handle; unknown handles are ignored. */
  public static native void _CloseRequest(long handle);
}
