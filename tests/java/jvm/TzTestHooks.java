/**
 * Native methods that only the test copy of the library has: a fixed clock for the idle expiry
 * of the wrappers, and TzExitLib, which the Java classes do not offer.
 */
final class TzTestHooks {
  private TzTestHooks() {}

  /** From now on both wrapper lists read this time (seconds since the epoch). */
  static native void setClock(long epochSeconds);

  /** Releases the library as TzExitLib does; its result. */
  static native int exitLib();
}
