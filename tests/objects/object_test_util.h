// A request for object command tests: runs command strings and checks results and errors
// against tables of steps.
#ifndef TZC_TESTS_OBJECTS_OBJECT_TEST_UTIL_H_
#define TZC_TESTS_OBJECTS_OBJECT_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/request.h"
#include "objects/local_container.h"

namespace objtest {

// One command and what it must give: ok with a result text, or a failure with error class,
// code and info.
struct Step {
  std::string command;
  bool ok = true;
  std::string text;  // result on success
  int code = 0;      // request error code on failure
  std::string info;  // request error info on failure
  std::string klass = "OBJECT";
};

inline Step Ok(std::string command, std::string text = "") {
  return {std::move(command), true, std::move(text), 0, "", "OBJECT"};
}
inline Step Err(std::string command, int code, std::string info, std::string klass = "OBJECT") {
  return {std::move(command), false, "", code, std::move(info), std::move(klass)};
}

class ObjectRequest {
 public:
  explicit ObjectRequest(const char* connect = "") { request_.ReadConnectString(connect); }

  // Runs one command; its text result (empty for actions and failures).
  bool Run(const std::string& command, std::string* text = nullptr) {
    std::vector<char> out(1 << 16);
    int written = 0;
    const bool ok =
        request_.Command(command.c_str(), TzOutput{out.data(), int(out.size()), &written});
    if (text != nullptr) *text = request_.LastOutput().substr(0, size_t(written));
    return ok;
  }
  std::string Text(const std::string& command) {
    std::string text;
    EXPECT_TRUE(Run(command, &text))
        << command << " -> " << request_.error.code << " " << request_.error.info;
    return text;
  }

  void Check(const std::vector<Step>& steps) {
    for (const Step& step : steps) {
      std::string text;
      const bool ok = Run(step.command, &text);
      EXPECT_EQ(ok, step.ok) << step.command << " -> " << request_.error.code << " "
                             << request_.error.info;
      if (step.ok && ok) {
        EXPECT_EQ(text, step.text) << step.command;
      } else if (!step.ok) {
        EXPECT_EQ(request_.error.code, step.code) << step.command;
        EXPECT_EQ(request_.error.info, step.info) << step.command;
        EXPECT_EQ(request_.error.className, step.klass) << step.command;
        EXPECT_EQ(request_.error.description, TzError::LocalDescription(step.klass, step.code))
            << step.command;
      }
    }
  }

  TzRequest& request() { return request_; }

 private:
  TzRequest request_;
};

}  // namespace objtest

#endif  // TZC_TESTS_OBJECTS_OBJECT_TEST_UTIL_H_
