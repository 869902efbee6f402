// Procedures through TzRunDotnetClass: the "TYPE::NAME::path" procedure path, what a procedure
// sees of its command object, its failures and their console lines.
#include <string>

#include "bridge_fixture.h"

namespace tzfake {
namespace {

// The bridge splits the path at its first two "::" only. The type part is not limited to
// APPLICATION or SYSTEM, since "OTHER" runs as well. A path with fewer than two separators, or an
// empty one, returns 0 and runs nothing on the server. When no class follows the assembly, the
// case expects "PROC procs".
TEST_F(BridgeTest, ProcedurePathsAreSplitAtTheFirstTwoSeparators) {
  struct Case {
    std::string procedure_path;
    int result;
    std::string ran;
  } cases[] = {
      {"APPLICATION::app::" + AssemblyPath("procs.dll"), 1, "PROC procs"},
      {"SYSTEM::sys::" + AssemblyPath("procs.dll:Tests.Mark"), 1, "MARK fresh"},
      {"OTHER::x::" + AssemblyPath("procs.dll:Tests.Mark"), 1, "MARK fresh"},
      {AssemblyPath("procs.dll"), 0, ""},
      {"APPLICATION::" + AssemblyPath("procs.dll"), 0, ""},
      {"", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.procedure_path);
    // Reset before each case so that Count and Executed see only this case's commands.
    server_.Reset();
    EXPECT_EQ(c.result, RunProcedure(c.procedure_path));
    if (!c.ran.empty()) {
      EXPECT_EQ(1, server_.Count(c.ran));
    }
    if (c.result == 0) {
      EXPECT_TRUE(server_.Executed().empty());
    }
  }
  // A null procedure path and a null command object each return 0 rather than running anything.
  auto cmd = NewProcCommand({});
  EXPECT_EQ(0, bridge().TzRunDotnetClass(nullptr, cmd.get()));
  EXPECT_EQ(0, bridge().TzRunDotnetClass(("A::b::" + AssemblyPath("procs.dll")).c_str(), nullptr));
}

TEST_F(BridgeTest, ProcedureSeesEveryOperation) {
  // The bytes must come back unchanged inside the echoed server command, as the TEXT field.
  const std::string text = "\xc3\xa9t\xc3\xa9 \xf0\x9f\x8c\x8d";
  auto cmd = NewProcCommand({{"TEXT", text}, {"ERROREX", "bad \xf0\x9f\x8c\x8d"}});
  // A preset error under "LAST" shows up as error=E7 in the echo, so the procedure reads the
  // command's errors as well as its parameters.
  cmd->errors["LAST"] = "E7";
  cmd->source = kTzSourceProcedure;
  ASSERT_EQ(
      1, bridge().TzRunDotnetClass(
             ("APPLICATION::app::" + AssemblyPath("procs.dll:Tests.EchoProc")).c_str(), cmd.get()));
  // The procedure reports everything it read in exactly one server command. Here n=2 matches the
  // two parameters it was given.
  auto executed = server_.Executed();
  ASSERT_EQ(1u, executed.size());
  EXPECT_EQ(
      "ECHO session=S1 service=SVC class=APP command=ECHO in=IN out=OUT language=EN error=E7 "
      "source=PROCEDURE exists=True,False n=2 TEXT=" +
          text + " ERROREX=bad \xf0\x9f\x8c\x8d",
      executed[0]);
  // ERROREX makes the procedure set the error text, class, code and info together on the native
  // command object.
  EXPECT_EQ("bad \xf0\x9f\x8c\x8d", cmd->error_text);
  EXPECT_EQ("CLS", cmd->error_class);
  EXPECT_EQ(42, cmd->error_code);
  EXPECT_EQ("info", cmd->error_info);

  // A plain ERROR parameter is expected to set only the error text.
  auto plain = NewProcCommand({{"ERROR", "plain"}});
  ASSERT_EQ(1, bridge().TzRunDotnetClass(
                   ("APPLICATION::app::" + AssemblyPath("procs.dll:Tests.EchoProc")).c_str(),
                   plain.get()));
  EXPECT_EQ("plain", plain->error_text);
}

// The handler answers "BIG" with 4000 bytes. The procedure puts that result into the error text.
// The test demands that the server ran the command once and that the result was fetched once
// (fetches == 1).
TEST_F(BridgeTest, ProcedureLongResultIsFetchedOnce) {
  std::string big(4000, 'z');
  server_.SetHandler([&](const std::string& cmd, std::string* result) {
    *result = cmd == "BIG" ? big : "";
    return true;
  });
  auto cmd = NewProcCommand({{"RUN", "BIG"}});
  ASSERT_EQ(
      1, bridge().TzRunDotnetClass(
             ("APPLICATION::app::" + AssemblyPath("procs.dll:Tests.RunProc")).c_str(), cmd.get()));
  EXPECT_EQ(big, cmd->error_text);
  EXPECT_EQ(1, server_.Count("BIG"));
  EXPECT_EQ(1, cmd->fetches);
}

// Each failing target returns 0 and prints a console line, and only the start of the output is
// compared. A procedure's own exception prints its messages. A missing class, a type that is not a
// procedure and a missing assembly all fail at CreateInstanceFromAndUnwrap.
TEST_F(BridgeTest, ProcedureFailuresPrintTheirMessages) {
  struct Case {
    std::string target;
    std::string printed;  // the start of the console output
  } cases[] = {
      {"procs.dll:Tests.ThrowProc", "Error Hello\nprocedure failed on purpose\n"},
      {"procs.dll:Tests.NotAProc", "Error CreateInstanceFromAndUnwrap: "},
      {"procs.dll:Tests.Missing", "Error CreateInstanceFromAndUnwrap: "},
      {"nothing-here.dll", "Error CreateInstanceFromAndUnwrap: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    StdoutCapture out;
    EXPECT_EQ(0, RunProcedure("APPLICATION::app::" + AssemblyPath(c.target)));
    std::string printed = out.Stop();
    EXPECT_EQ(c.printed, printed.substr(0, c.printed.size())) << printed;
  }
  // A server object that throws inside a procedure is reported, and the procedure goes on.
  auto cmd = NewProcCommand({});
  // throw_in makes the fake command throw from GetSessionId. The bridge prints one line naming the
  // call and still returns 1.
  cmd->throw_in = "GetSessionId";
  StdoutCapture out;
  EXPECT_EQ(
      1, bridge().TzRunDotnetClass(
             ("APPLICATION::app::" + AssemblyPath("procs.dll:Tests.EchoProc")).c_str(), cmd.get()));
  EXPECT_EQ("*** Exception occured in dotnet interface (GetSessionId) ***\n", out.Stop());
}

}  // namespace
}  // namespace tzfake
