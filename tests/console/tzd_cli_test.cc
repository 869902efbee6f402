// tzd run as a process: the help text against its golden file, and the lines and exit code of
// an attach that cannot reach the server.
#include <gtest/gtest.h>

#include <sstream>

#include "child_process.h"
#include "options.h"
#include "scripted_server.h"
#include "test_files.h"

namespace {

const std::string kTzd = std::string(TZ_BINARY_DIR) + "/console/tzd";

std::string Golden(const std::string& name) {
  return tztest::ReadFile(std::string(TZ_TEST_DATA_DIR) + "/console/" + name);
}

TEST(TzdCli, ShowsTheHelpByteForByte) {
  const std::string golden = Golden("tzd_help.expected");
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(tzd::HelpText(), golden);
  // "--help" anywhere shows it too, and never reaches the server: nothing listens on the port.
  const std::string port = std::to_string(test_peer::UnusedPort());
  const std::vector<std::vector<std::string>> cases = {{},
                                                       {"-h"},
                                                       {"-hx"},
                                                       {"-m", "debug"},
                                                       {"-m", "debug", "-s", "5"},
                                                       {"--help"},
                                                       {"-p", port, "--help"},
                                                       {"--help", "--version"}};
  for (const auto& args : cases) {
    tztest::ProcessResult run = tztest::RunProgram(kTzd, args);
    EXPECT_EQ(run.exit_code, 0) << args.size();
    EXPECT_EQ(run.out, golden) << args.size();
  }
}

// Nothing listens on the port: the attach fails, its error is printed as five lines, and tzd
// ends with -1 without waiting for any console.
TEST(TzdCli, ReportsAnAttachThatCannotReachTheServer) {
  const std::string port = std::to_string(test_peer::UnusedPort());
  const std::vector<std::vector<std::string>> cases = {
      {"-p", port}, {"-p", port, "-s", "42"}, {"-p", port, "-s", "next:web", "-l", "3"}};
  for (const auto& args : cases) {
    tztest::ProcessResult run = tztest::RunProgram(kTzd, args);
    EXPECT_EQ(run.exit_code, 255) << args.size();
    std::istringstream lines(run.out);
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line, "Tamzo command error");
    std::vector<std::string> fields;
    while (std::getline(lines, line)) {
      const std::string prefix = "\tError description : ";
      ASSERT_EQ(line.compare(0, prefix.size(), prefix), 0) << line;
      fields.push_back(line.substr(prefix.size()));
    }
    ASSERT_EQ(fields.size(), 5u) << run.out;
    EXPECT_FALSE(fields[2].empty()) << "the error code";
    EXPECT_FALSE(fields[4].empty()) << "the description";
    EXPECT_EQ(run.out.find("Waiting"), std::string::npos);
  }
}

}  // namespace
