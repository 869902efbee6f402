// A stand-in for the JVM's interface table with the string functions the native methods use,
// so they can be called (and run under the sanitizers) without a JVM. Thread-safe.
#ifndef TZC_TESTS_JAVA_FAKE_JNI_H_
#define TZC_TESTS_JAVA_FAKE_JNI_H_

#include <jni.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

namespace fake_jni {

// A Java string as the stand-in keeps it: its modified UTF-8.
struct FakeString {
  std::string modified;
};

// True when `text` is well-formed modified UTF-8: no NUL byte, no four-byte sequence.
inline bool IsModifiedUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : 0;
    if (lead == 0 || length == 0 || i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

// Byte length of the modified UTF-8 sequence that starts with `lead` (one UTF-16 unit each).
inline size_t SequenceLength(unsigned char lead) {
  return lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : 3;
}

class FakeJvm {
 public:
  FakeJvm() {
    table_.GetStringLength = &GetStringLength;
    table_.GetStringUTFLength = &GetStringUTFLength;
    table_.GetStringUTFRegion = &GetStringUTFRegion;
    table_.ExceptionCheck = &ExceptionCheck;
    table_.NewStringUTF = &NewStringUTF;
    env_.functions = &table_;
    current_ = this;
  }
  ~FakeJvm() { current_ = nullptr; }

  JNIEnv* env() { return &env_; }
  jstring String(const std::string& modified) {
    std::lock_guard<std::mutex> lock(stringsMutex_);
    strings_.push_back(FakeString{modified});
    return reinterpret_cast<jstring>(&strings_.back());
  }
  static std::string Text(jstring text) {
    return text == nullptr ? "<null>" : reinterpret_cast<FakeString*>(text)->modified;
  }

  std::atomic<bool> failing{false};    // string reads raise an exception, as a failing JVM would
  std::atomic<bool> badResult{false};  // a NewStringUTF argument was not modified UTF-8
  std::atomic<bool> badRegion{false};  // a region read asked for units the string does not have

 private:
  static const std::string& Of(jstring text) {
    return reinterpret_cast<FakeString*>(text)->modified;
  }

  static jsize JNICALL GetStringLength(JNIEnv*, jstring text) {
    jsize units = 0;
    const std::string& modified = Of(text);
    for (size_t i = 0; i < modified.size(); i += SequenceLength(modified[i])) ++units;
    return units;
  }
  static jsize JNICALL GetStringUTFLength(JNIEnv*, jstring text) {
    if (current_->failing) {
      t_pending = true;
      return 0;
    }
    return static_cast<jsize>(Of(text).size());
  }
  static void JNICALL GetStringUTFRegion(JNIEnv*, jstring text, jsize start, jsize length,
                                         char* out) {
    const std::string& modified = Of(text);
    size_t from = 0;
    jsize unit = 0;
    for (; unit < start && from < modified.size(); ++unit) from += SequenceLength(modified[from]);
    size_t to = from;
    for (unit = 0; unit < length && to < modified.size(); ++unit)
      to += SequenceLength(modified[to]);
    if (unit < length) current_->badRegion = true;
    std::memcpy(out, modified.data() + from, to - from);
    out[to - from] = '\0';
  }
  static jboolean JNICALL ExceptionCheck(JNIEnv*) {
    const bool pending = t_pending;
    t_pending = false;  // the stand-in clears it when it is looked at
    return pending ? JNI_TRUE : JNI_FALSE;
  }
  static jstring JNICALL NewStringUTF(JNIEnv*, const char* modified) {
    if (!IsModifiedUtf8(modified)) current_->badResult = true;
    return current_->String(modified);
  }

  static inline FakeJvm* current_ = nullptr;
  static inline thread_local bool t_pending = false;
  JNINativeInterface_ table_{};
  JNIEnv env_{};
  std::mutex stringsMutex_;
  std::deque<FakeString> strings_;  // never shrinks, so handed-out strings stay valid
};

}  // namespace fake_jni

#endif  // TZC_TESTS_JAVA_FAKE_JNI_H_
