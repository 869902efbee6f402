// Collections beside server threads: runs each pattern of tests/dotnet/gc_patterns.h for a number
// of rounds (default 200) and counts the rounds that hang, then times a collection alone and with
// idle threads that used the bridge. A hung round cannot be recovered inside the process, so the
// rounds run in a child process (the parent never starts the runtime): when a round does not
// report within kRoundLimit, the child is killed, the hang counted, and a new child goes on with
// the next round (after kMaxHangs hangs the pattern stops).
// Prints one line per workload: workload=<name> ... so runs can be compared.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gc_patterns.h"

namespace {

constexpr int kRoundLimitMs = 15000;
constexpr int kMaxHangs = 5;

const char* const kPatterns[] = {"idle_thread", "new_domain", "server_lock"};

tzfake::GcTargets Targets() {
  const std::string assembly = TZ_DOTNET_BENCH_ASSEMBLY;
  return {assembly + ":Bench.Trivial", assembly};
}

// The child: starts the bridge and runs rounds [first, last) of one pattern, writing
// "<round> <ms>" per round to fd.
[[noreturn]] void RunRounds(const std::string& pattern, int first, int last, int fd) {
  const tzfake::Bridge& bridge = tzfake::Bridge::Get(TZ_DOTNET_LIBRARY);
  if (!bridge.error.empty()) {
    std::fprintf(stderr, "%s\n", bridge.error.c_str());
    _exit(2);
  }
  bridge.TzInitDotnet(TZ_DOTNET_TAMZO "/");
  tzfake::Server server;
  if (tzfake::LoadGcService(bridge, &server, Targets()) != 1) {
    std::fprintf(stderr, "cannot load the service from %s\n", Targets().service_path.c_str());
    _exit(2);
  }
  for (int round = first; round < last; ++round) {
    double ms = -1;
    if (pattern == "idle_thread") ms = tzfake::IdleThreadRound(bridge, &server, Targets());
    if (pattern == "new_domain") ms = tzfake::NewDomainRound(bridge, &server, Targets(), round);
    if (pattern == "server_lock") ms = tzfake::ServerLockRound(bridge, &server, Targets());
    dprintf(fd, "%d %.3f\n", round, ms);
  }
  _exit(0);
}

struct PatternResult {
  int hangs = 0, failures = 0, done = 0;
  std::vector<double> ms;
};

// Reads "<round> <ms>" lines from fd until the child ends or a round takes longer than the
// limit. The next round to run.
int Collect(int fd, int next, PatternResult* result, bool* hung) {
  std::string pending;
  *hung = false;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int ready = poll(&p, 1, kRoundLimitMs);
    if (ready == 0) {
      *hung = true;
      return next + 1;  // the round that hung is skipped
    }
    char buf[512];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return next;
    pending.append(buf, static_cast<size_t>(n));
    size_t eol;
    while ((eol = pending.find('\n')) != std::string::npos) {
      int round = 0;
      double ms = 0;
      if (std::sscanf(pending.c_str(), "%d %lf", &round, &ms) == 2) {
        ++result->done;
        if (ms < 0) {
          ++result->failures;
        } else {
          result->ms.push_back(ms);
        }
        next = round + 1;
      }
      pending.erase(0, eol + 1);
    }
  }
}

PatternResult RunPattern(const std::string& pattern, int rounds) {
  PatternResult result;
  int next = 0;
  while (next < rounds && result.hangs < kMaxHangs) {
    int fds[2];
    if (pipe(fds) != 0) break;
    std::fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
      close(fds[0]);
      RunRounds(pattern, next, rounds, fds[1]);
    }
    close(fds[1]);
    bool hung = false;
    int after = Collect(fds[0], next, &result, &hung);
    close(fds[0]);
    if (hung) {
      ++result.hangs;
      kill(child, SIGKILL);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!hung && after == next) break;  // the child died without running a round
    next = after;
  }
  return result;
}

double Percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1))];
}

// In a child: the median time of a collection alone, and beside idle bridge threads. The three
// are measured in turn, sample after sample, so a change in the machine's load shows in all.
[[noreturn]] void CollectionCost(int samples) {
  const tzfake::Bridge& bridge = tzfake::Bridge::Get(TZ_DOTNET_LIBRARY);
  bridge.TzInitDotnet(TZ_DOTNET_TAMZO "/");
  tzfake::Server server;
  if (tzfake::LoadGcService(bridge, &server, Targets()) != 1) _exit(2);
  constexpr int kIdle[] = {0, 1, 8};
  std::vector<double> ms[3];
  tzfake::RunCollection(bridge, &server, Targets());  // warm-up: compiles, creates the domain
  for (int i = 0; i < samples; ++i) {
    for (int k = 0; k < 3; ++k) {
      std::vector<std::unique_ptr<tzfake::IdleServerThread>> idle;
      for (int t = 0; t < kIdle[k]; ++t) {
        idle.push_back(std::make_unique<tzfake::IdleServerThread>(bridge, &server));
      }
      ms[k].push_back(tzfake::RunCollection(bridge, &server, Targets()));
    }
  }
  double alone = Percentile(ms[0], 0.5);
  for (int k = 1; k < 3; ++k) {
    double beside = Percentile(ms[k], 0.5);
    std::printf(
        "workload=collection_idle_threads_%d samples=%d median_ms=%.3f "
        "alone_median_ms=%.3f ratio=%.2f\n",
        kIdle[k], samples, beside, alone, alone > 0 ? beside / alone : 0);
  }
  std::fflush(stdout);
  _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
  // A second argument runs one pattern only, or "cost".
  const std::string only = argc > 2 ? argv[2] : "";
  signal(SIGPIPE, SIG_IGN);
  for (const char* pattern : kPatterns) {
    if (!only.empty() && only != pattern) continue;
    PatternResult r = RunPattern(pattern, rounds);
    std::printf(
        "workload=gc_%s rounds=%d completed=%d hangs=%d failures=%d median_ms=%.1f "
        "p99_ms=%.1f max_ms=%.1f%s\n",
        pattern, rounds, r.done, r.hangs, r.failures, Percentile(r.ms, 0.5), Percentile(r.ms, 0.99),
        Percentile(r.ms, 1.0), r.hangs >= kMaxHangs ? " (stopped after too many hangs)" : "");
    std::fflush(stdout);
  }
  if (only.empty() || only == "cost") {
    std::fflush(stdout);
    pid_t child = fork();
    if (child == 0) CollectionCost(rounds < 50 ? 50 : rounds);
    int status = 0;
    waitpid(child, &status, 0);
  }
  return 0;
}
