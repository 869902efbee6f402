// The native methods called through a small stand-in for the JVM's interface table, so the
// result buffer, the handle checks and the text conversions run under the sanitizers too. The
// same behaviour is tested in a real JVM by tests/java/jvm.
#include <gtest/gtest.h>
#include <jni.h>

#include <memory>
#include <string>

#include "com_tamzoware_tamzo_tzcj_Int.h"
#include "core/client.h"
#include "fake_jni.h"
#include "java/java_request_list.h"
#include "tzc.h"
#include "tzcfx_Int.h"

namespace {

using fake_jni::FakeJvm;

// Checked after every test: no string handed to NewStringUTF was malformed modified UTF-8, and no
// region read asked for more UTF-16 units than its string holds.
class JavaNativeTest : public ::testing::Test {
 protected:
  void TearDown() override {
    EXPECT_FALSE(jvm_.badRegion);
    EXPECT_FALSE(jvm_.badResult);
  }

  // Returns 0 when opening fails, for example when the connect string cannot be read.
  jlong Open(const std::string& connect = "") {
    return Java_com_tamzoware_tamzo_tzcj_Int__1OpenRequest(env(), nullptr, jvm_.String(connect));
  }
  int Command(jlong handle, const std::string& command) {
    return Java_com_tamzoware_tamzo_tzcj_Int__1Command(env(), nullptr, handle,
                                                       jvm_.String(command));
  }
  std::string Result(jlong handle) {
    return FakeJvm::Text(Java_com_tamzoware_tamzo_tzcj_Int__1GetResult(env(), nullptr, handle));
  }
  void Close(jlong handle) {
    Java_com_tamzoware_tamzo_tzcj_Int__1CloseRequest(env(), nullptr, handle);
  }

  // The wrapper behind a handle of the first class, looked at while no call runs.
  std::shared_ptr<TzcJavaInt> Wrapper(jlong handle) {
    // Acquire raises the wrapper's in-use count, so it is released straight away to leave the
    // count as a call would. The returned shared_ptr still keeps the wrapper alive.
    std::shared_ptr<TzcJavaInt> wrapper = TheJavaLists().javaRequests.Acquire(handle);
    if (wrapper) TheJavaLists().javaRequests.Release(handle);
    return wrapper;
  }
  // A variable of the request behind a handle, read through the C API as bytes.
  std::string Variable(jlong handle, const std::string& name) {
    char out[256];
    const std::string command = "TZ_CMD=|LOCAL:VARIABLE:GET| NAME=|" + name + "|";
    // Goes around the Java layer, so the bytes the library stored are seen without any conversion.
    if (TzCommand(Wrapper(handle)->request, command.c_str(), out, sizeof out, nullptr) != 1) {
      return "<failed>";
    }
    return out;
  }

  JNIEnv* env() { return jvm_.env(); }
  FakeJvm jvm_;
};

TEST_F(JavaNativeTest, LongResultsGrowTheBufferOnce) {
  struct Case {
    size_t length;
    int capacity;  // of the buffer afterwards
  };
  // Each result needs its length plus a terminator. 4095 fits a capacity of 4096, and 4096 grows
  // it to exactly 4097. The 4000 after 5000 keeps 5001, because the buffer never shrinks.
  const Case kCases[] = {{4095, 4096}, {4096, 4097}, {5000, 5001},
                         {4000, 5001}, {5000, 5001}, {70000, 70001}};
  const jlong handle = Open();
  ASSERT_NE(handle, 0);
  for (const Case& c : kCases) {
    const std::string value(c.length, 'v');
    ASSERT_EQ(Command(handle, "TZ_CMD=|LOCAL:VARIABLE:SET| NAME=|big| VALUE=|" + value + "|"), 1);
    ASSERT_EQ(Command(handle, "TZ_CMD=|LOCAL:VARIABLE:GET| NAME=|big|"), 1) << c.length;
    EXPECT_EQ(Result(handle), value) << c.length;
    // Read through Wrapper while no call runs, so the capacity is stable.
    EXPECT_EQ(Wrapper(handle)->capacity, c.capacity) << c.length;
  }
  Close(handle);
}

TEST_F(JavaNativeTest, FailedCommandKeepsTheLastResult) {
  const jlong handle = Open();
  ASSERT_EQ(Command(handle, "TZ_CMD=|LOCAL:VARIABLE:SET| NAME=|a| VALUE=|kept|"), 1);
  ASSERT_EQ(Command(handle, "TZ_CMD=|LOCAL:VARIABLE:GET| NAME=|a|"), 1);
  // The failing command returns 0 and must leave the buffer holding the previous result.
  EXPECT_EQ(Command(handle, "TZ_CMD=|LOCAL:NO_SUCH:COMMAND|"), 0);
  EXPECT_EQ(Result(handle), "kept");
  Close(handle);
}

TEST_F(JavaNativeTest, UnknownHandlesGiveZeroOrEmpty) {
  const jlong closed = Open();
  Close(closed);
  const jlong fx = Java_tzcfx_Int__1OpenRequest(env(), nullptr, jvm_.String(""));
  ASSERT_NE(fx, 0);
  // These are the null handle, a closed handle, a handle of the other class, one never issued, and
  // a negative one.
  const jlong kHandles[] = {0, closed, fx, 987654321, -1};
  for (const jlong handle : kHandles) {
    EXPECT_EQ(Command(handle, "TZ_CMD=|LOCAL:VARIABLE:SET| NAME=|a| VALUE=|1|"), 0) << handle;
    EXPECT_EQ(Result(handle), "") << handle;
    // The other-class handle is not closed here, so the wrong-class close below can still be
    // tested on it.
    Close(handle == fx ? 0 : handle);
  }
  // Closing through the wrong class leaves the handle alone.
  Close(fx);
  EXPECT_EQ(Java_tzcfx_Int__1Command(env(), nullptr, fx,
                                     jvm_.String("TZ_CMD=|LOCAL:REQUEST:GET_NUM_COMMANDS|")),
            1);
  // A fresh request has run no commands, so the count reads "0".
  EXPECT_EQ(FakeJvm::Text(Java_tzcfx_Int__1GetResult(env(), nullptr, fx)), "0");
  Java_tzcfx_Int__1CloseRequest(env(), nullptr, fx);
}

TEST_F(JavaNativeTest, EveryRequestRunsInUnicodeMode) {
  // Whatever the connect string says about Unicode, the wrapper must open the request in Unicode
  // mode.
  for (const char* connect : {"", "Unicode=|NO|", "Unicode=|YES| Server=|127.0.0.1:9|"}) {
    const jlong handle = Open(connect);
    ASSERT_NE(handle, 0) << connect;
    std::shared_ptr<TzRequest> request = TheClient().requests.Find(Wrapper(handle)->request);
    ASSERT_NE(request, nullptr);
    EXPECT_TRUE(request->unicode) << connect;
    Close(handle);
  }
}

TEST_F(JavaNativeTest, TextOutsideTheBmpCrossesIntact) {
  const jlong handle = Open();
  // "é😀" as Java hands it over, and as the library must see it.
  const std::string modified = "\xC3\xA9\xED\xA0\xBD\xED\xB8\x80";
  const std::string utf8 = "\xC3\xA9\xF0\x9F\x98\x80";
  ASSERT_EQ(Command(handle,
                    "TZ_CMD=|LOCAL:VARIABLE:SET| NAME=|" + modified + "| VALUE=|" + modified + "|"),
            1);
  // Name and value were converted to standard UTF-8 on the way in, so the standard-UTF-8 name
  // finds the variable.
  EXPECT_EQ(Variable(handle, utf8), utf8);
  ASSERT_EQ(Command(handle, "TZ_CMD=|LOCAL:VARIABLE:GET| NAME=|" + modified + "|"), 1);
  EXPECT_EQ(Result(handle), modified);
  // A result that is not UTF-8 still reaches Java as well-formed text.
  char out[8];
  // Set through the C API with a lone byte that is not valid UTF-8, which no Java string could
  // carry.
  ASSERT_EQ(
      TzCommand(Wrapper(handle)->request, "TZ_CMD=|LOCAL:VARIABLE:SET| NAME=|raw| VALUE=|caf\xE9|",
                out, sizeof out, nullptr),
      1);
  ASSERT_EQ(Command(handle, "TZ_CMD=|LOCAL:VARIABLE:GET| NAME=|raw|"), 1);
  // The invalid byte comes back as the UTF-8 encoding of U+FFFD.
  EXPECT_EQ(Result(handle), "caf\xEF\xBF\xBD");
  Close(handle);
}

TEST_F(JavaNativeTest, ClosingDuringACallDefersTheDeletion) {
  const jlong handle = Open();
  // Holding an acquired wrapper stands in for a native call still inside.
  std::shared_ptr<TzcJavaInt> in_call = TheJavaLists().javaRequests.Acquire(handle);
  ASSERT_NE(in_call, nullptr);
  const TzHandle request = in_call->request;
  Close(handle);
  // After Close the handle is gone, so a new call gets 0 even though the wrapper lives on.
  EXPECT_EQ(Command(handle, "TZ_CMD=|LOCAL:REQUEST:GET_NUM_COMMANDS|"), 0);
  // The call that was inside still has its request.
  {
    // Taken as a running call would hold it while using the request.
    std::lock_guard<std::mutex> call(in_call->callMutex);
    EXPECT_TRUE(in_call->Command("TZ_CMD=|LOCAL:REQUEST:GET_NUM_COMMANDS|"));
  }
  TheJavaLists().javaRequests.Release(handle);
  in_call.reset();
  // The request is deleted only after the last holder releases and drops the wrapper.
  EXPECT_EQ(TzCommand(request, "TZ_CMD=|LOCAL:REQUEST:GET_NUM_COMMANDS|", nullptr, 0, nullptr), -1);
}

TEST_F(JavaNativeTest, UnreadableStringFailsTheCall) {
  const jlong handle = Open();
  // While failing is set, GetStringUTFLength leaves an exception pending, so both reading calls
  // fail with 0.
  jvm_.failing = true;
  EXPECT_EQ(Open(), 0);
  EXPECT_EQ(Command(handle, "TZ_CMD=|LOCAL:REQUEST:GET_NUM_COMMANDS|"), 0);
  jvm_.failing = false;
  EXPECT_EQ(Command(handle, "TZ_CMD=|LOCAL:REQUEST:GET_NUM_COMMANDS|"), 1);
  Close(handle);
}

TEST_F(JavaNativeTest, ExitLibReleasesTheWrappersOfBothClasses) {
  const jlong tzcj = Open();
  const jlong fx = Java_tzcfx_Int__1OpenRequest(env(), nullptr, jvm_.String(""));
  const TzHandle request = Wrapper(tzcj)->request;
  ASSERT_NE(fx, 0);
  // TzExitLib must empty both wrapper lists and delete their requests, and afterwards old handles
  // return 0.
  EXPECT_EQ(TzExitLib(), 0);
  EXPECT_EQ(TheJavaLists().javaRequests.size(), 0u);
  EXPECT_EQ(TheJavaLists().fxRequests.size(), 0u);
  EXPECT_EQ(TzCommand(request, "TZ_CMD=|LOCAL:REQUEST:GET_NUM_COMMANDS|", nullptr, 0, nullptr), -1);
  EXPECT_EQ(Command(tzcj, "TZ_CMD=|LOCAL:REQUEST:GET_NUM_COMMANDS|"), 0);
  // The library works again afterwards.
  const jlong again = Open();
  EXPECT_EQ(Command(again, "TZ_CMD=|LOCAL:REQUEST:GET_NUM_COMMANDS|"), 1);
  EXPECT_EQ(Result(again), "0");
  Close(again);
}

}  // namespace
