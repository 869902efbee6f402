// The C side of JavaBench: VARIABLE:GET through the C API, timed in the same process as the Java
// side, on the same libtzc.so.
#include <jni.h>

#include <chrono>

#include "tzc.h"

extern "C" JNIEXPORT jlong JNICALL Java_JavaBench_cVariableGet(JNIEnv*, jclass, jlong n) {
  const TzHandle h = TzOpenRequest("");
  TzCommand(h, "TZ_CMD=|LOCAL:VARIABLE:SET| NAME=|a| VALUE=|12345|", nullptr, 0, nullptr);
  char out[256];
  int written = 0;
  const auto start = std::chrono::steady_clock::now();
  for (jlong i = 0; i < n; ++i) {
    TzCommand(h, "TZ_CMD=|LOCAL:VARIABLE:GET| NAME=|a|", out, sizeof out, &written);
  }
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now() - start);
  TzCloseRequest(h);
  return static_cast<jlong>(nanos.count());
}
