// A stand-in for the JVM's interface table with the three string functions the native methods
// use, so they can be called (and run under the sanitizers) without a JVM. Thread-safe.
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

class FakeJvm {
 public:
  FakeJvm() {
    table_.GetStringUTFChars = &GetStringUTFChars;
    table_.ReleaseStringUTFChars = &ReleaseStringUTFChars;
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

  std::atomic<int> outstanding{0};       // text copies handed out and not yet released
  std::atomic<bool> outOfMemory{false};  // GetStringUTFChars fails as a full JVM would
  std::atomic<bool> badResult{false};    // a NewStringUTF argument was not modified UTF-8

 private:
  static const char* JNICALL GetStringUTFChars(JNIEnv*, jstring text, jboolean* is_copy) {
    if (current_->outOfMemory) return nullptr;
    if (is_copy != nullptr) *is_copy = JNI_TRUE;
    const std::string& modified = reinterpret_cast<FakeString*>(text)->modified;
    char* copy = static_cast<char*>(std::malloc(modified.size() + 1));
    std::memcpy(copy, modified.c_str(), modified.size() + 1);
    ++current_->outstanding;
    return copy;
  }
  static void JNICALL ReleaseStringUTFChars(JNIEnv*, jstring, const char* chars) {
    --current_->outstanding;
    std::free(const_cast<char*>(chars));
  }
  static jstring JNICALL NewStringUTF(JNIEnv*, const char* modified) {
    if (!IsModifiedUtf8(modified)) current_->badResult = true;
    return current_->String(modified);
  }

  static inline FakeJvm* current_ = nullptr;
  JNINativeInterface_ table_{};
  JNIEnv env_{};
  std::mutex stringsMutex_;
  std::deque<FakeString> strings_;  // never shrinks, so handed-out strings stay valid
};

}  // namespace fake_jni

#endif  // TZC_TESTS_JAVA_FAKE_JNI_H_
