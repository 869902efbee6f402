// The bridge when its runtime cannot start: a copy of the library in a scratch folder, without
// its managed half beside it. Every call fails, and a page request says why through the renderer.
// A process of its own: the runtime starts (or fails to) once per process.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "fake_server.h"

namespace tzfake {
namespace {

namespace fs = std::filesystem;

class NoRuntimeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char dir[] = "/tmp/tzdotnet-noruntime-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    scratch_ = dir;
    fs::copy_file(TZ_DOTNET_LIBRARY, scratch_ / "libtzdotnet.so");
  }
  static void TearDownTestSuite() {
    std::error_code ignored;
    fs::remove_all(scratch_, ignored);
  }
  static fs::path scratch_;
};

fs::path NoRuntimeTest::scratch_;

TEST_F(NoRuntimeTest, EveryCallFailsAndRenderSaysTheServiceIsNotInitialized) {
  const std::string library = (scratch_ / "libtzdotnet.so").string();
  const Bridge& b = Bridge::Get(library.c_str());
  ASSERT_TRUE(b.error.empty()) << b.error;
  StdoutCapture out;
  EXPECT_EQ(1, b.TzInitDotnet("/nowhere/"));
  std::string printed = out.Stop();
  EXPECT_NE(std::string::npos, printed.find("Error loading " + scratch_.string() + "/tzdotnet.dll"))
      << printed;

  Server server;
  ServiceCommand init;
  init.server = &server;
  init.parameters = {{"TZ_DOTNET_SERVICE_NAME", "pages"},
                     {"TZ_DOTNET_SERVICE_PATH", "/nowhere/svc.dll:Tests.Page"}};
  init.cls = "SYSTEM";
  init.command = "TZ_INIT_SERVICE";
  init.source = kTzSourceServer;
  EXPECT_EQ(0, b.TzsCommand(&init));
  DotnetCommand proc;
  proc.server = &server;
  EXPECT_EQ(0, b.TzRunDotnetClass("APPLICATION::x::/nowhere/procs.dll", &proc));

  for (const char* service : {"pages", "", static_cast<const char*>(nullptr)}) {
    Renderer r;
    EXPECT_EQ(0, b.TzsRender(&r, service));
    ASSERT_EQ(1u, r.errors.size());
    EXPECT_EQ("Dotnet service not initialized", r.errors[0]);
    EXPECT_EQ(0, r.releases);
  }
  b.TzDotnetUnloadDomain("APPLICATION", "x");
  b.TzFreeDotnet();
}

}  // namespace
}  // namespace tzfake
