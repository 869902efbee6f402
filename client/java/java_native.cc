// The native methods of com.tamzoware.tamzo.tzcj.Int and tzcfx.Int: thin shells over the C API
// that map Java handles to wrappers through the class's list, convert text between the Java
// native interface's modified UTF-8 and the library's UTF-8, and let no exception out.
#include <jni.h>

#include <memory>
#include <mutex>
#include <string>

#include "base/utf.h"
#include "com_tamzoware_tamzo_tzcj_Int.h"
#include "java/java_request_list.h"
#include "tzcfx_Int.h"

namespace {

// Every request of the binding asks the server to treat its text as UTF-8; a later key wins, so
// this overrides a Unicode key of the caller's connect string.
constexpr const char* kUnicodeSetting = " Unicode=\"YES\"";

// The UTF-8 text of a Java string, read with the modified UTF-8 accessors into a buffer of the
// calling thread (no allocation once the buffer has grown) and converted only when it is not
// plain ASCII. A null string reads as empty; ok() is false when the JVM could not give the text
// (an exception is then pending). One JavaText per thread at a time.
class JavaText {
 public:
  JavaText(JNIEnv* env, jstring text) : text_(Scratch()) {
    text_.clear();
    if (text == nullptr) return;
    const jsize units = env->GetStringLength(text);
    const jsize bytes = env->GetStringUTFLength(text);
    if (env->ExceptionCheck()) {
      ok_ = false;
      return;
    }
    text_.resize(static_cast<size_t>(bytes) + 1);
    env->GetStringUTFRegion(text, 0, units, text_.data());
    if (env->ExceptionCheck()) {
      ok_ = false;
      return;
    }
    text_.resize(static_cast<size_t>(bytes));
    if (!IsPlainAscii(text_)) text_ = ModifiedUtf8ToUtf8(text_);
  }

  bool ok() const { return ok_; }
  std::string& text() { return text_; }

 private:
  static std::string& Scratch() {
    thread_local std::string scratch;
    return scratch;
  }

  std::string& text_;
  bool ok_ = true;
};

// A new Java string from UTF-8 text; null with an exception pending when the JVM has no room.
jstring NewJavaString(JNIEnv* env, const std::string& utf8) {
  if (IsPlainAscii(utf8)) return env->NewStringUTF(utf8.c_str());
  return env->NewStringUTF(Utf8ToModifiedUtf8(utf8).c_str());
}

// Holds a wrapper acquired from its list for one call and releases it at the end; the wrapper
// itself stays alive until the holder lets go, even when the handle is closed meanwhile.
class Acquired {
 public:
  Acquired(TzJavaRequestList& list, TzJavaHandle handle)
      : list_(list), handle_(handle), wrapper_(handle != 0 ? list.Acquire(handle) : nullptr) {}
  ~Acquired() {
    if (wrapper_) list_.Release(handle_);
  }
  Acquired(const Acquired&) = delete;
  Acquired& operator=(const Acquired&) = delete;

  TzcJavaInt* get() const { return wrapper_.get(); }

 private:
  TzJavaRequestList& list_;
  TzJavaHandle handle_;
  std::shared_ptr<TzcJavaInt> wrapper_;
};

jlong OpenRequest(TzJavaRequestList& list, int idleTimeOut, JNIEnv* env, jstring connect) {
  try {
    JavaText text(env, connect);
    if (!text.ok()) return 0;
    text.text() += kUnicodeSetting;
    TzJavaHandle handle = 0;
    std::shared_ptr<TzcJavaInt> wrapper = list.Create(idleTimeOut, &handle);
    if (!wrapper) return 0;
    bool opened;
    {
      std::lock_guard<std::mutex> call(wrapper->callMutex);
      opened = wrapper->Open(text.text().c_str());
    }
    if (!opened) {
      list.Remove(handle);
      return 0;
    }
    return static_cast<jlong>(handle);
  } catch (...) {
    return 0;
  }
}

jint Command(TzJavaRequestList& list, JNIEnv* env, jlong handle, jstring command) {
  try {
    Acquired acquired(list, handle);
    TzcJavaInt* wrapper = acquired.get();
    if (wrapper == nullptr || command == nullptr) return 0;
    JavaText text(env, command);
    if (!text.ok()) return 0;
    std::lock_guard<std::mutex> call(wrapper->callMutex);
    return wrapper->Command(text.text().c_str()) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

jstring GetResult(TzJavaRequestList& list, JNIEnv* env, jlong handle) {
  try {
    Acquired acquired(list, handle);
    if (TzcJavaInt* wrapper = acquired.get()) {
      std::lock_guard<std::mutex> call(wrapper->callMutex);
      return NewJavaString(env, wrapper->lastResult);
    }
  } catch (...) {
  }
  return env->NewStringUTF("");
}

void CloseRequest(TzJavaRequestList& list, jlong handle) {
  try {
    if (handle != 0) list.Remove(handle);
  } catch (...) {
  }
}

}  // namespace

extern "C" {

// The methods are static, so the second argument is the class; it is not used.

JNIEXPORT jlong JNICALL Java_com_tamzoware_tamzo_tzcj_Int__1OpenRequest(JNIEnv* env, jclass,
                                                                        jstring connect) {
  return OpenRequest(TheJavaLists().javaRequests, 0, env, connect);
}

JNIEXPORT jint JNICALL Java_com_tamzoware_tamzo_tzcj_Int__1Command(JNIEnv* env, jclass,
                                                                   jlong handle, jstring command) {
  return Command(TheJavaLists().javaRequests, env, handle, command);
}

JNIEXPORT jstring JNICALL Java_com_tamzoware_tamzo_tzcj_Int__1GetResult(JNIEnv* env, jclass,
                                                                        jlong handle) {
  return GetResult(TheJavaLists().javaRequests, env, handle);
}

JNIEXPORT void JNICALL Java_com_tamzoware_tamzo_tzcj_Int__1CloseRequest(JNIEnv*, jclass,
                                                                        jlong handle) {
  CloseRequest(TheJavaLists().javaRequests, handle);
}

JNIEXPORT jlong JNICALL Java_tzcfx_Int__1OpenRequest(JNIEnv* env, jclass, jstring connect) {
  return OpenRequest(TheJavaLists().fxRequests, kFxIdleTimeOut, env, connect);
}

JNIEXPORT jint JNICALL Java_tzcfx_Int__1Command(JNIEnv* env, jclass, jlong handle,
                                                jstring command) {
  return Command(TheJavaLists().fxRequests, env, handle, command);
}

JNIEXPORT jstring JNICALL Java_tzcfx_Int__1GetResult(JNIEnv* env, jclass, jlong handle) {
  return GetResult(TheJavaLists().fxRequests, env, handle);
}

JNIEXPORT void JNICALL Java_tzcfx_Int__1CloseRequest(JNIEnv*, jclass, jlong handle) {
  CloseRequest(TheJavaLists().fxRequests, handle);
}

// The same eight functions under the library's published names, which have a single underscore
// before the 1. The JVM itself resolves the names above for the methods _OpenRequest ...
// _CloseRequest; these serve native code that looks the published names up.

JNIEXPORT jlong JNICALL Java_com_tamzoware_tamzo_tzcj_Int_1OpenRequest(JNIEnv* env, jclass cls,
                                                                       jstring connect) {
  return Java_com_tamzoware_tamzo_tzcj_Int__1OpenRequest(env, cls, connect);
}

JNIEXPORT jint JNICALL Java_com_tamzoware_tamzo_tzcj_Int_1Command(JNIEnv* env, jclass cls,
                                                                  jlong handle, jstring command) {
  return Java_com_tamzoware_tamzo_tzcj_Int__1Command(env, cls, handle, command);
}

JNIEXPORT jstring JNICALL Java_com_tamzoware_tamzo_tzcj_Int_1GetResult(JNIEnv* env, jclass cls,
                                                                       jlong handle) {
  return Java_com_tamzoware_tamzo_tzcj_Int__1GetResult(env, cls, handle);
}

JNIEXPORT void JNICALL Java_com_tamzoware_tamzo_tzcj_Int_1CloseRequest(JNIEnv* env, jclass cls,
                                                                       jlong handle) {
  Java_com_tamzoware_tamzo_tzcj_Int__1CloseRequest(env, cls, handle);
}

JNIEXPORT jlong JNICALL Java_tzcfx_Int_1OpenRequest(JNIEnv* env, jclass cls, jstring connect) {
  return Java_tzcfx_Int__1OpenRequest(env, cls, connect);
}

JNIEXPORT jint JNICALL Java_tzcfx_Int_1Command(JNIEnv* env, jclass cls, jlong handle,
                                               jstring command) {
  return Java_tzcfx_Int__1Command(env, cls, handle, command);
}

JNIEXPORT jstring JNICALL Java_tzcfx_Int_1GetResult(JNIEnv* env, jclass cls, jlong handle) {
  return Java_tzcfx_Int__1GetResult(env, cls, handle);
}

JNIEXPORT void JNICALL Java_tzcfx_Int_1CloseRequest(JNIEnv* env, jclass cls, jlong handle) {
  Java_tzcfx_Int__1CloseRequest(env, cls, handle);
}

}  // extern "C"
