// Native methods of the test class TzTestHooks, linked only into the test copy of libtzc.so:
// a fixed clock for the wrapper lists and TzExitLib for Java.
#include <jni.h>

#include <atomic>
#include <cstdint>

#include "java/java_request_list.h"
#include "tzc.h"

namespace {

std::atomic<int64_t> g_fixed_time{0};
int64_t FixedClock() { return g_fixed_time.load(); }

}  // namespace

extern "C" {

JNIEXPORT void JNICALL Java_TzTestHooks_setClock(JNIEnv*, jclass, jlong epoch_seconds) {
  g_fixed_time.store(epoch_seconds);
  TheJavaLists().javaRequests.SetClock(&FixedClock);
  TheJavaLists().fxRequests.SetClock(&FixedClock);
}

JNIEXPORT jint JNICALL Java_TzTestHooks_exitLib(JNIEnv*, jclass) { return TzExitLib(); }

}  // extern "C"
