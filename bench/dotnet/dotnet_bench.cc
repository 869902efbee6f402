// Throughput of tzdotnet: service commands through TzsCommand to a trivial service, and
// TzRunDotnetClass calls of a trivial procedure in an existing domain, beside direct managed
// calls of the same methods in the same run; the difference is the bridge's own cost.
// Prints one line per workload: workload=<name> ... so runs can be compared.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "../common/bench_clock.h"
#include "fake_server.h"

namespace {

using bench::ReportOps;
using bench::Seconds;

}  // namespace

int main(int argc, char** argv) {
  const long n = argc > 1 ? std::atol(argv[1]) : 1000000;
  // A second argument runs one workload only: service, procedure or direct.
  const std::string only = argc > 2 ? argv[2] : "";
  auto runs = [&](const char* name) { return only.empty() || only == name; };
  const tzfake::Bridge& bridge = tzfake::Bridge::Get(TZ_DOTNET_LIBRARY);
  if (!bridge.error.empty()) {
    std::fprintf(stderr, "%s\n", bridge.error.c_str());
    return 1;
  }
  bridge.TzInitDotnet(TZ_DOTNET_TAMZO "/");
  tzfake::Server server;
  const std::string assembly = TZ_DOTNET_BENCH_ASSEMBLY;

  tzfake::ServiceCommand init;
  init.server = &server;
  init.parameters = {{"TZ_DOTNET_SERVICE_NAME", "trivial"},
                     {"TZ_DOTNET_SERVICE_PATH", assembly + ":Bench.Trivial"}};
  init.cls = "SYSTEM";
  init.command = "TZ_INIT_SERVICE";
  init.source = kTzSourceServer;
  if (bridge.TzsCommand(&init) != 1) {
    std::fprintf(stderr, "cannot load the trivial service from %s\n", assembly.c_str());
    return 1;
  }
  tzfake::ServiceCommand cmd;
  cmd.server = &server;
  cmd.parameters = {{"TZ_DOTNET_SERVICE_NAME", "trivial"}};
  if (runs("service")) {
    for (long i = 0; i < n / 10; ++i) bridge.TzsCommand(&cmd);  // warm-up
    ReportOps("tzscommand_trivial_service", n, Seconds([&] {
                for (long i = 0; i < n; ++i) bridge.TzsCommand(&cmd);
              }));
  }

  const std::string proc = "APPLICATION::bench::" + assembly + ":Bench.TrivialProc";
  tzfake::DotnetCommand pcmd;
  pcmd.server = &server;
  const long procs = n / 4;
  if (runs("procedure")) {
    for (long i = 0; i < procs / 10; ++i) bridge.TzRunDotnetClass(proc.c_str(), &pcmd);
    ReportOps("tzrundotnetclass_trivial_procedure", procs, Seconds([&] {
                for (long i = 0; i < procs; ++i) bridge.TzRunDotnetClass(proc.c_str(), &pcmd);
              }));
  }

  if (!runs("direct")) return 0;
  tzfake::DotnetCommand direct;
  direct.server = &server;
  direct.parameters = {{"N", std::to_string(n * 10)}};
  const std::string loop = "APPLICATION::bench::" + assembly + ":Bench.DirectLoop";
  if (bridge.TzRunDotnetClass(loop.c_str(), &direct) != 1) return 1;
  double command_ns = 0, main_ns = 0;
  std::sscanf(direct.error_text.c_str(), "%lf %lf", &command_ns, &main_ns);
  std::printf("workload=direct_managed_command ns_per_op=%.1f\n", command_ns);
  std::printf("workload=direct_managed_main ns_per_op=%.1f\n", main_ns);
  bridge.TzFreeDotnet();
  return 0;
}
