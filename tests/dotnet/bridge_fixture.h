// The fixture every tzdotnet test starts from: the bridge loaded and initialised with the test
// installation directory, a fake server, and helpers that send the server's commands.
#ifndef TZ_TESTS_DOTNET_BRIDGE_FIXTURE_H_
#define TZ_TESTS_DOTNET_BRIDGE_FIXTURE_H_

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fake_server.h"

namespace tzfake {

using Params = std::vector<std::pair<std::string, std::string>>;

// Joins the built-in assembly directory and a file name; the name may carry a ":Class" suffix,
// since it is only concatenated.
inline std::string AssemblyPath(const std::string& file) {
  return std::string(TZ_DOTNET_ASSEMBLIES) + "/" + file;
}

class BridgeTest : public ::testing::Test {
 protected:
  // Bridge::Get loads the library once per process, so all tests share it. A load error stops the
  // test with its reason, and TzInitDotnet runs again for every test with the installation
  // directory ending in '/'.
  void SetUp() override {
    const Bridge& b = Bridge::Get(TZ_DOTNET_LIBRARY);
    ASSERT_TRUE(b.error.empty()) << b.error;
    bridge_ = &b;
    ASSERT_EQ(1, b.TzInitDotnet(TZ_DOTNET_TAMZO "/"));
  }

  const Bridge& bridge() const { return *bridge_; }

  // The service name goes first, ahead of the caller's parameters. The command points at server_,
  // so everything the service executes is recorded there. The command must stay alive until the
  // bridge call returns.
  std::unique_ptr<ServiceCommand> NewCommand(const std::string& service, Params params,
                                             const std::string& cls = "APP",
                                             const std::string& command = "ECHO",
                                             int source = kTzSourceClient) {
    auto c = std::make_unique<ServiceCommand>();
    c->server = &server_;
    c->parameters.emplace_back("TZ_DOTNET_SERVICE_NAME", service);
    for (auto& p : params) c->parameters.push_back(std::move(p));
    c->cls = cls;
    c->command = command;
    c->source = source;
    return c;
  }

  // Loads and initialises a service from an assembly path ("svc.dll:Tests.Echo" and the like).
  int InitService(const std::string& service, const std::string& path, Params extra = {}) {
    extra.emplace_back("TZ_DOTNET_SERVICE_PATH", path);
    // Initialisation is sent as class SYSTEM, command TZ_INIT_SERVICE from the server source, with
    // the assembly path after any extra parameters.
    auto c = NewCommand(service, std::move(extra), "SYSTEM", "TZ_INIT_SERVICE", kTzSourceServer);
    return bridge().TzsCommand(c.get());
  }

  int ExitService(const std::string& service) {
    auto c = NewCommand(service, {}, "SYSTEM", "TZ_EXIT_SERVICE", kTzSourceServer);
    return bridge().TzsCommand(c.get());
  }

  int Send(const std::string& service, Params params = {}) {
    auto c = NewCommand(service, std::move(params));
    return bridge().TzsCommand(c.get());
  }

  // A procedure command carries only the given parameters, with no service name.
  std::unique_ptr<DotnetCommand> NewProcCommand(Params params) {
    auto c = std::make_unique<DotnetCommand>();
    c->server = &server_;
    c->parameters = std::move(params);
    return c;
  }

  // The tests pass paths of the form "KIND::domain::assembly", such as "APPLICATION::app::"
  // followed by procs.dll:Tests.Mark.
  int RunProcedure(const std::string& procedurePath, Params params = {}) {
    auto c = NewProcCommand(std::move(params));
    return bridge().TzRunDotnetClass(procedurePath.c_str(), c.get());
  }

  Server server_;

 private:
  const Bridge* bridge_ = nullptr;
};

}  // namespace tzfake

#endif  // TZ_TESTS_DOTNET_BRIDGE_FIXTURE_H_
