// The embedded .NET runtime is not built with the sanitizers: it keeps its own allocations until
// the process ends, and re-initialises a lock of a domain while unloading it as other threads
// try it, which the thread sanitizer reports as a race on the lock (for runs by hand: the thread
// tier leaves these tests out). These hooks, read by the sanitizer runtimes at start, leave
// those reports out; reports about the bridge itself still count.
extern "C" {

__attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:libmonosgen-2.0.so\n"
         "leak:libmono-native.so\n";
}

__attribute__((visibility("default"), used)) const char* __tsan_default_suppressions() {
  // Only reports whose first frame is one of these lock operations: races the bridge's own
  // code takes part in are still reported.
  return "race_top:pthread_mutex_init\n"
         "race_top:pthread_mutex_trylock\n";
}

}  // extern "C"
