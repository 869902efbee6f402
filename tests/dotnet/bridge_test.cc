// Services through TzsCommand: loading by the service path's forms, initialisation, commands
// with their results, failures and their console lines, exit, and the unloading of domains.
#include <algorithm>
#include <string>

#include "bridge_fixture.h"

namespace tzfake {
namespace {

// Turns '/' into '\\' so the cases check both separators.
std::string Backslashes(std::string s) {
  std::replace(s.begin(), s.end(), '/', '\\');
  return s;
}

// Without a class suffix, or with an empty one, the class is named after the file's base name, as
// "INIT svc" shows. Each case uses a new service name because initialising an existing name does
// not load again.
TEST_F(BridgeTest, ServicePathFormsNameTheClass) {
  struct Case {
    std::string path;
    std::string init;  // what the loaded class's Init runs
  } cases[] = {
      {AssemblyPath("svc.dll"), "INIT svc"},
      {Backslashes(AssemblyPath("svc.dll")), "INIT svc"},
      {Backslashes(AssemblyPath("svc.dll")) + ":Tests.Echo", "INIT Tests.Echo"},
      {AssemblyPath("svc.dll:Tests.Echo"), "INIT Tests.Echo"},
      {AssemblyPath("svc.dll:"), "INIT svc"},  // an empty class name falls back to the file
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string name = "forms" + std::to_string(n++);
    SCOPED_TRACE(c.path);
    // Reset makes Count see only this case's INIT line.
    server_.Reset();
    EXPECT_EQ(1, InitService(name, c.path));
    EXPECT_EQ(1, server_.Count(c.init));
    EXPECT_EQ(1, Send(name));
  }
}

// The second call returns 1 without loading Tests.Refuse. Send returning 1 shows Echo still
// answers, since a Refuse service makes Send return 0.
TEST_F(BridgeTest, InitialisingTwiceCallsInitOnce) {
  EXPECT_EQ(1, InitService("twice", AssemblyPath("svc.dll:Tests.Echo")));
  EXPECT_EQ(1, InitService("twice", AssemblyPath("svc.dll:Tests.Refuse")));
  EXPECT_EQ(1, server_.Count("INIT Tests.Echo"));
  EXPECT_EQ(1, Send("twice", {{"TEXT", "x"}}));  // still the first class
}

// Each failing init returns 0 and registers no service. A Tests.Mark procedure run in the
// service's domain before and after the init shows whether that domain was thrown away.
TEST_F(BridgeTest, FailedInitLeavesNoServiceAndNoDomain) {
  struct Case {
    std::string path;
    Params params;
    std::string printed;  // the start of the console output
  } cases[] = {
      {"", {}, ""},
      {AssemblyPath("missing.dll"), {}, "Error CreateInstanceFromAndUnwrap: "},
      {AssemblyPath("svc.dll:Tests.NoSuchClass"), {}, "Error CreateInstanceFromAndUnwrap: "},
      {AssemblyPath("svc.dll:Tests.NotAService"), {}, "Error CreateInstanceFromAndUnwrap: "},
      {AssemblyPath("svc.dll:Tests.InitFails"), {}, ""},
      {AssemblyPath("svc.dll:Tests.InitFails"), {{"MODE", "throw"}}, "init failed on purpose\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // A procedure marks the domain the service will use, so its removal can be seen.
    ASSERT_EQ(1, RunProcedure("SERVICE::failing::" + AssemblyPath("procs.dll:Tests.Mark")));
    StdoutCapture out;
    EXPECT_EQ(0, InitService("failing", c.path, c.params));
    std::string printed = out.Stop();
    // Only the start is compared because more text may follow. A case expecting nothing must print
    // nothing at all.
    EXPECT_EQ(c.printed, printed.substr(0, c.printed.size())) << printed;
    if (c.printed.empty()) {
      EXPECT_EQ("", printed);
    }
    EXPECT_EQ(0, Send("failing"));
    server_.Reset();
    ASSERT_EQ(1, RunProcedure("SERVICE::failing::" + AssemblyPath("procs.dll:Tests.Mark")));
    // With a non-empty path the second Mark reports "MARK fresh", so the failed init discarded the
    // marked domain; the empty path fails earlier and the domain survives.
    bool domain_kept = !c.path.empty();  // an empty path fails before any domain is touched
    EXPECT_EQ(domain_kept ? 1 : 0, server_.Count("MARK fresh"));
    // Unloading here makes the next case start without that domain.
    bridge().TzDotnetUnloadDomain("SERVICE", "failing");
  }
}

// Tests.Echo reads the command's getters and executes the readings as one command. n=3 counts the
// service name besides TEXT and the emoji key, and E42 is the only error-table entry.
TEST_F(BridgeTest, ServiceSeesEveryOperationAndUtf8CrossesBothWays) {
  ASSERT_EQ(1, InitService("echo", AssemblyPath("svc.dll:Tests.Echo")));
  const std::string text = "caf\xc3\xa9 \xe6\xbc\xa2 \xf0\x9f\x98\x80";  // é, a CJK sign, an emoji
  auto c = NewCommand("echo", {{"TEXT", text}, {"\xf0\x9f\x94\x91", "key"}});
  c->errors["LAST"] = "E42";
  c->source = kTzSourceBrowser;
  c->cls = "APP";
  c->command = "ECHO";
  ASSERT_EQ(1, bridge().TzsCommand(c.get()));
  auto executed = server_.Executed();
  // The first entry is the "INIT Tests.Echo" line from InitService.
  ASSERT_EQ(2u, executed.size());
  EXPECT_EQ(
      "ECHO session=S1 class=APP command=ECHO in=IN out=OUT language=EN machine=host1 "
      "user=alice error=E42 source=BROWSER exists=True,False is=False,True,False n=3 "
      "TZ_DOTNET_SERVICE_NAME=echo TEXT=" +
          text + " \xf0\x9f\x94\x91=key",
      executed[1]);
  // The header carries the text back, so UTF-8 crosses outward as well as inward.
  ASSERT_EQ(1u, c->headers.size());
  EXPECT_EQ("X-Echo", c->headers[0].first);
  EXPECT_EQ(text, c->headers[0].second);
}

// The result comes back as the error text. At 1023 bytes plus NUL it fits and fetches stays 0.
// From 1024 bytes on it is fetched once with kFetchLastOutput, and "BIG" still runs only once.
TEST_F(BridgeTest, LongResultsAreFetchedWithoutRunningTheCommandAgain) {
  ASSERT_EQ(1, InitService("run", AssemblyPath("svc.dll:Tests.Run")));
  // 1023 bytes fit the first buffer of 1024 with their NUL; 1024 do not.
  for (int size : {0, 10, 1023, 1024, 5000, 300000}) {
    SCOPED_TRACE(size);
    std::string big;
    while (static_cast<int>(big.size()) < size) big += (big.size() % 7 == 0) ? "\xc3\xa9" : "x";
    big.resize(static_cast<size_t>(size));
    if (size > 0 && (static_cast<unsigned char>(big.back()) == 0xc3)) big.back() = 'y';
    server_.Reset();
    // The handler captures big by reference, and Reset removed the previous case's handler.
    server_.SetHandler([&](const std::string& cmd, std::string* result) {
      *result = cmd == "BIG" ? big : "";
      return true;
    });
    auto c = NewCommand("run", {{"RUN", "BIG"}});
    ASSERT_EQ(1, bridge().TzsCommand(c.get()));
    EXPECT_EQ(big, c->error_text);
    EXPECT_EQ(1, server_.Count("BIG"));
    EXPECT_EQ(size >= 1024 ? 1 : 0, c->fetches);
  }
}

// Every failure returns 0, but only an exception from the service prints its message. A refusing
// service, a failed server command and an unknown service print nothing.
TEST_F(BridgeTest, FailuresReturnZeroAndPrintTheMessage) {
  ASSERT_EQ(1, InitService("throws", AssemblyPath("svc.dll:Tests.Throw")));
  ASSERT_EQ(1, InitService("refuses", AssemblyPath("svc.dll:Tests.Refuse")));
  ASSERT_EQ(1, InitService("runs", AssemblyPath("svc.dll:Tests.Run")));
  struct Case {
    std::string service;
    Params params;
    std::string printed;
  } cases[] = {
      {"throws", {}, "service failed on purpose\n"},
      {"refuses", {}, ""},
      {"runs", {{"RUN", "FAIL"}}, ""},
      {"not-loaded", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.service);
    StdoutCapture out;
    EXPECT_EQ(0, Send(c.service, c.params));
    EXPECT_EQ(c.printed, out.Stop());
  }
}

// throw_in makes one operation of the command throw, and the bridge prints a line naming an
// operation, which is not always the one that threw (AddHttpHeader appears as IsCommand). Only a
// throw in Execute makes the call return 0.
TEST_F(BridgeTest, ServerObjectExceptionsAreCaughtAndNamed) {
  ASSERT_EQ(1, InitService("echo", AssemblyPath("svc.dll:Tests.Echo")));
  ASSERT_EQ(1, InitService("run", AssemblyPath("svc.dll:Tests.Run")));
  struct Case {
    std::string service, throw_in;
    int result;
    std::string printed;
  } cases[] = {
      {"echo", "GetSessionId", 1, "*** Exception occured in dotnet interface (GetSessionId) ***\n"},
      {"echo", "AddHttpHeader", 1, "*** Exception occured in dotnet interface (IsCommand) ***\n"},
      {"echo", "Execute", 0, "*** Exception occured in dotnet interface (Command) ***\n"},
      {"run", "SetError", 1, "*** Exception occured in dotnet interface (SetError) ***\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.throw_in);
    auto cmd = NewCommand(c.service, {{"TEXT", "t"}, {"RUN", "X"}});
    cmd->throw_in = c.throw_in;
    StdoutCapture out;
    EXPECT_EQ(c.result, bridge().TzsCommand(cmd.get()));
    EXPECT_EQ(c.printed, out.Stop());
  }
  // The bridge's own reads of the server object are guarded as well.
  auto cmd = NewCommand("echo", {});
  cmd->throw_in = "GetParameter";
  EXPECT_EQ(0, bridge().TzsCommand(cmd.get()));
  EXPECT_EQ(0, bridge().TzsCommand(nullptr));
}

// Exit runs the class's Exit and forgets the service, so Send and a second exit return 0. Loading
// again runs Init a second time, counted over the whole test.
TEST_F(BridgeTest, ExitRemovesTheServiceWhichCanBeLoadedAgain) {
  ASSERT_EQ(1, InitService("cycle", AssemblyPath("svc.dll:Tests.Echo")));
  EXPECT_EQ(1, ExitService("cycle"));
  EXPECT_EQ(1, server_.Count("EXIT Tests.Echo"));
  EXPECT_EQ(0, Send("cycle", {{"TEXT", "x"}}));
  EXPECT_EQ(0, ExitService("cycle"));
  EXPECT_EQ(1, InitService("cycle", AssemblyPath("svc.dll:Tests.Echo")));
  EXPECT_EQ(2, server_.Count("INIT Tests.Echo"));
  EXPECT_EQ(1, Send("cycle", {{"TEXT", "x"}}));
}

// Each iteration unloads one way: per domain, then all at once with TzFreeDotnet.
TEST_F(BridgeTest, UnloadingDomainsUnloadsTheirServices) {
  for (bool free_all : {false, true}) {
    SCOPED_TRACE(free_all ? "TzFreeDotnet" : "TzDotnetUnloadDomain");
    server_.Reset();
    ASSERT_EQ(1, InitService("unload", AssemblyPath("svc.dll:Tests.Echo")));
    ASSERT_EQ(1, RunProcedure("APPLICATION::app::" + AssemblyPath("procs.dll:Tests.Mark")));
    ASSERT_EQ(1, RunProcedure("APPLICATION::app::" + AssemblyPath("procs.dll:Tests.Mark")));
    EXPECT_EQ(1, server_.Count("MARK seen"));  // the procedure's domain stays between calls
    if (free_all) {
      bridge().TzFreeDotnet();
    } else {
      bridge().TzDotnetUnloadDomain("SERVICE", "unload");
      bridge().TzDotnetUnloadDomain("APPLICATION", "app");
      bridge().TzDotnetUnloadDomain("APPLICATION", "no-such-domain");
    }
    EXPECT_EQ(0, Send("unload", {{"TEXT", "x"}}));
    ASSERT_EQ(1, RunProcedure("APPLICATION::app::" + AssemblyPath("procs.dll:Tests.Mark")));
    // The two "MARK fresh" lines are the iteration's first run and this one, after the unload.
    EXPECT_EQ(2, server_.Count("MARK fresh"));
    EXPECT_EQ(1, InitService("unload", AssemblyPath("svc.dll:Tests.Echo")));
    EXPECT_EQ(2, server_.Count("INIT Tests.Echo"));
    EXPECT_EQ(1, Send("unload", {{"TEXT", "x"}}));
    // These unloads leave nothing loaded for the next iteration.
    bridge().TzDotnetUnloadDomain("SERVICE", "unload");
    bridge().TzDotnetUnloadDomain("APPLICATION", "app");
  }
  // A null domain kind is passed and must simply return.
  bridge().TzDotnetUnloadDomain(nullptr, "x");
}

// The assembly is named without a class; Send must return 1 and the service must execute the PROBE
// line.
TEST_F(BridgeTest, ServiceDomainProbesItsOwnFolders) {
  ASSERT_EQ(1, InitService("probe", AssemblyPath("probesvc.dll")));
  EXPECT_EQ(1, Send("probe"));
  EXPECT_EQ(1, server_.Count("PROBE hello from the probing path"));
}

}  // namespace
}  // namespace tzfake
