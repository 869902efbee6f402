// Throughput of local commands through TzCommand, beside SQLite's prepared and unprepared
// SELECT of one short value; scaling over threads; and parse time against input size.
// Prints one line per workload: workload=<name> ... so runs can be compared.
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../common/bench_clock.h"
#include "core/server_command.h"
#include "tzc.h"

namespace {

using bench::ReportOps;
using bench::Seconds;

// The return code and output are ignored, so a failing command is timed the same as a succeeding
// one. The 256-byte buffer is reused on every call.
void RunCommands(TzHandle h, const char* command, long n) {
  char out[256];
  int written;
  for (long i = 0; i < n; ++i) TzCommand(h, command, out, sizeof out, &written);
}

// It reads the variable a, which every workload sets before it times this command.
constexpr const char* kGet = "TZ_CMD=|LOCAL:VARIABLE:GET| NAME=|a|";

void CommandThroughput(long n) {
  const TzHandle h = TzOpenRequest("");
  TzCommand(h, "TZ_CMD=|LOCAL:VARIABLE:SET| NAME=|a| VALUE=|12345|", nullptr, 0, nullptr);
  TzCommand(h, "TZ_CMD=|LOCAL:VARIABLE:SET| NAME=|b| VALUE=|abc|", nullptr, 0, nullptr);
  // One tenth of n untimed runs first, so the first timed workload does not pay for warming up.
  RunCommands(h, kGet, n / 10);  // warm-up
  ReportOps("variable_get", n, Seconds([&] { RunCommands(h, kGet, n); }));
  ReportOps("variable_set", n, Seconds([&] {
              RunCommands(h, "TZ_CMD=|LOCAL:VARIABLE:SET| NAME=|c| VALUE=|hello|", n);
            }));
  // The value refers to a and b through #a and #b, so both SETs above must run before this
  // workload.
  ReportOps("two_substitutions", n, Seconds([&] {
              RunCommands(h, "TZ_CMD=|LOCAL:VARIABLE:SET| NAME=|c| VALUE=|#a|+|-|+|#b|", n);
            }));
  TzCloseRequest(h);
}

// The table has a single row, which both workloads select. Each result is copied into a 256-byte
// buffer, as TzCommand copies into its own.
void SqliteThroughput(long n) {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_exec(db,
               "CREATE TABLE v(name TEXT PRIMARY KEY, value TEXT);"
               "INSERT INTO v VALUES('A','12345');",
               nullptr, nullptr, nullptr);
  const char* sql = "SELECT value FROM v WHERE name='A'";
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
  char out[256];
  ReportOps("sqlite_prepared_select", n, Seconds([&] {
              for (long i = 0; i < n; ++i) {
                sqlite3_reset(stmt);
                if (sqlite3_step(stmt) == SQLITE_ROW) {
                  std::snprintf(out, sizeof out, "%s", sqlite3_column_text(stmt, 0));
                }
              }
            }));
  sqlite3_finalize(stmt);
  // The unprepared exec compiles the SQL on every call, so it runs only a quarter of n. It is
  // reported with m as its count, so its rate per operation can still be compared.
  const long m = n / 4;
  ReportOps("sqlite_exec_select", m, Seconds([&] {
              for (long i = 0; i < m; ++i) {
                sqlite3_exec(
                    db, sql,
                    [](void* o, int, char** values, char**) {
                      std::snprintf(static_cast<char*>(o), 256, "%s", values[0]);
                      return 0;
                    },
                    out, nullptr);
              }
            }));
  sqlite3_close(db);
}

// Each thread runs n GETs, so both two-thread workloads are reported as 2n. In separate mode each
// thread opens and fills its own request inside the timed region. In shared mode both threads use
// common.
void Scaling(long n) {
  const auto run_threads = [&](bool shared) {
    const TzHandle common = TzOpenRequest("");
    TzCommand(common, "TZ_CMD=|LOCAL:VARIABLE:SET| NAME=|a| VALUE=|12345|", nullptr, 0, nullptr);
    return Seconds([&] {
      std::vector<std::thread> threads;
      for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&] {
          TzHandle h = common;
          if (!shared) {
            h = TzOpenRequest("");
            TzCommand(h, "TZ_CMD=|LOCAL:VARIABLE:SET| NAME=|a| VALUE=|12345|", nullptr, 0, nullptr);
          }
          RunCommands(h, kGet, n);
          if (!shared) TzCloseRequest(h);
        });
      }
      for (auto& thread : threads) thread.join();
    });
  };
  const TzHandle h = TzOpenRequest("");
  TzCommand(h, "TZ_CMD=|LOCAL:VARIABLE:SET| NAME=|a| VALUE=|12345|", nullptr, 0, nullptr);
  const double one = Seconds([&] { RunCommands(h, kGet, n); });
  TzCloseRequest(h);
  const double two_separate = run_threads(false);
  const double two_shared = run_threads(true);
  ReportOps("one_thread_get", n, one);
  ReportOps("two_threads_two_requests_get", 2 * n, two_separate);
  ReportOps("two_threads_one_request_get", 2 * n, two_shared);
  // This divides two-thread throughput by one-thread throughput. With n=2000000, one=1.0 s and
  // two_separate=1.25 s it gives (4e6/1.25)/(2e6/1.0)=1.60x, where 2.00x would mean perfect
  // scaling.
  std::printf("scaling two_requests=%.2fx one_request=%.2fx (throughput against one thread)\n",
              (2 * n / two_separate) / (n / one), (2 * n / two_shared) / (n / one));
}

// Each size is parsed once, untimed warm-up excluded. The ns_per_byte figure stays flat only while
// parse time grows linearly with input.
void ParseLinearity() {
  for (size_t mb : {1, 2, 5, 10}) {
    // The value is mb MiB of 'x' plus four framing characters. For 1 that is 1048580 bytes.
    const std::string text = "V=|" + std::string(mb << 20, 'x') + "|";
    TzServerCommand command;
    const double s = Seconds([&] { command.Parse(text, nullptr); });
    std::printf("workload=parse_value size_mb=%zu ms=%.2f ns_per_byte=%.2f\n", mb, s * 1e3,
                s * 1e9 / static_cast<double>(text.size()));
  }
  for (int count : {12500, 25000, 50000, 100000}) {
    std::string text;
    // This builds count parameters such as "P0=|v0| P1=|v1| ". Each count doubles the one before,
    // so ns_per_param shows whether the cost per parameter holds.
    for (int i = 0; i < count; ++i)
      text += "P" + std::to_string(i) + "=|v" + std::to_string(i) + "| ";
    TzServerCommand command;
    const double s = Seconds([&] { command.Parse(text, nullptr); });
    std::printf("workload=parse_params count=%d ms=%.2f ns_per_param=%.1f\n", count, s * 1e3,
                s * 1e9 / count);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // atol gives 0 for a non-numeric argument, which the check below rejects like a negative count.
  // The parse workloads ignore n.
  const long n = argc > 1 ? std::atol(argv[1]) : 2000000;
  if (n <= 0) {
    std::fprintf(stderr, "usage: %s [operations per workload, default 2000000]\n", argv[0]);
    return 2;
  }
  CommandThroughput(n);
  SqliteThroughput(n);
  Scaling(n);
  ParseLinearity();
  return 0;
}
