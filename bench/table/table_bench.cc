// Compares the table engine with SQLite in memory on the same generated data: building the
// table row by row, a two-condition search into a result table, sorts by a text and a numeric
// column, lookups by primary value, removing 1% of the rows one by one by primary value, a page
// of 100 rows from the middle of the table copied into a result, and the heap held by the loaded
// table. Prints one line per workload: "workload=<name> tzc_ms=<x> sqlite_ms=<y> ratio=<x/y>"
// (the page in microseconds: tzc_us, sqlite_us), then the memory line.
// Usage: table_bench [rows]   (default 1000000)
#include <malloc.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../common/bench_rows.h"
#include "table/intdb_table.h"

namespace {

using bench::Generate;
using bench::Row;

double NowMs() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Bytes handed out by malloc, including the large blocks it maps separately.
size_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

void Report(const char* name, double tzc_ms, double sqlite_ms) {
  std::printf("workload=%s tzc_ms=%.1f sqlite_ms=%.1f ratio=%.3f\n", name, tzc_ms, sqlite_ms,
              sqlite_ms > 0 ? tzc_ms / sqlite_ms : 0.0);
  std::fflush(stdout);
}

void Check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite %s: %s\n", what, sqlite3_errmsg(db));
    std::exit(1);
  }
}

// Distinct primary values whose rows are removed one at a time (set before the engines run).
std::vector<std::string> g_removals;

// Pages of 100 rows timed in batches; the fastest batch stands (the machine may be shared).
constexpr int kPageRows = 100, kPageBatches = 20, kPagesPerBatch = 200;

// Microseconds per page of the fastest batch of page() calls.
template <typename F>
double TimePages(F page) {
  double best = 0;
  for (int b = 0; b < kPageBatches; ++b) {
    const double t = NowMs();
    for (int i = 0; i < kPagesPerBatch; ++i) page();
    const double us = (NowMs() - t) * 1000.0 / kPagesPerBatch;
    if (b == 0 || us < best) best = us;
  }
  return best;
}

struct Results {
  double load = 0, search = 0, sortName = 0, sortAmount = 0, lookup = 0, remove = 0, pageUs = 0;
  size_t bytes = 0, resultRows = 0;
};

bool RunTzc(const std::vector<Row>& data, const std::vector<std::string>& probes, Results& res) {
  // --- tzc ---
  auto table = std::make_unique<Intdbtable>();
  {
    const size_t before = HeapInUse();
    double t = NowMs();
    table->setName("BENCH");
    for (const char* name : {"ID", "NAME", "CITY", "AMOUNT", "NOTE"}) {
      table->InsertColumn(name, "", std::string(name) == "AMOUNT", -1);
    }
    if (!table->SetPrimaryColumn("ID", false)) return false;
    for (const Row& r : data) {
      table->AppendRow();
      const int row = table->NumRows() - 1;
      bool ok = table->InsertCellLine(row, 0, r.id, -1);
      ok &= table->InsertCellLine(row, 1, r.name, -1);
      ok &= table->InsertCellLine(row, 2, r.city, -1);
      ok &= table->InsertCellLine(row, 3, r.amount, -1);
      ok &= table->InsertCellLine(row, 4, r.note, -1);
      if (!ok) return false;
    }
    res.load = NowMs() - t;
    res.bytes = HeapInUse() - before;

    // Rows in load order from the middle, into a result table that is dropped again.
    const int first = table->NumRows() / 2;
    bool paged = true;
    res.pageUs = TimePages([&] {
      std::unique_ptr<Intdbtable> page;
      (void)table->GetRows(first, first + kPageRows - 1, &page, "");
      paged &= page->NumRows() == std::min(kPageRows, table->NumRows() - first);
    });
    if (!paged) return false;

    t = NowMs();
    std::unique_ptr<Intdbtable> result;
    if (table->Search("CITY=paris AND NAME=jo*", &result, "", false, -1, "", false) != 0) {
      return false;
    }
    res.search = NowMs() - t;
    res.resultRows = static_cast<size_t>(result->NumRows());

    t = NowMs();
    table->SortRows("NAME");
    res.sortName = NowMs() - t;
    t = NowMs();
    table->SortRows("AMOUNT");
    res.sortAmount = NowMs() - t;

    t = NowMs();
    size_t touched = 0;
    for (const std::string& id : probes) {
      const int row = table->FindRowByPrimary(id);
      if (row < 0) return false;
      touched += table->cell(row, 1)->FirstLine().size();
    }
    res.lookup = NowMs() - t;
    if (touched == 0) return false;

    const int rows_before = table->NumRows();
    t = NowMs();
    for (const std::string& id : g_removals) {
      const int row = table->FindRowByPrimary(id);
      if (row < 0) return false;
      table->RemoveRow(row);
    }
    res.remove = NowMs() - t;
    if (table->NumRows() != rows_before - static_cast<int>(g_removals.size())) return false;
  }
  table.reset();

  return true;
}

bool RunSqlite(const std::vector<Row>& data, const std::vector<std::string>& probes, Results& res) {
  // --- SQLite ---
  {
    const size_t before = HeapInUse();
    double t = NowMs();
    sqlite3* db = nullptr;
    Check(sqlite3_open(":memory:", &db), db, "open");
    Check(sqlite3_exec(db,
                       "CREATE TABLE t(ID TEXT PRIMARY KEY COLLATE NOCASE, NAME TEXT COLLATE "
                       "NOCASE, CITY TEXT COLLATE NOCASE, AMOUNT REAL, NOTE TEXT)",
                       nullptr, nullptr, nullptr),
          db, "create");
    Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
    sqlite3_stmt* insert = nullptr;
    Check(sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?,?,?,?,?)", -1, &insert, nullptr), db,
          "prepare");
    for (const Row& r : data) {
      sqlite3_bind_text(insert, 1, r.id.data(), static_cast<int>(r.id.size()), SQLITE_STATIC);
      sqlite3_bind_text(insert, 2, r.name.data(), static_cast<int>(r.name.size()), SQLITE_STATIC);
      sqlite3_bind_text(insert, 3, r.city.data(), static_cast<int>(r.city.size()), SQLITE_STATIC);
      sqlite3_bind_double(insert, 4, std::strtod(r.amount.c_str(), nullptr));
      sqlite3_bind_text(insert, 5, r.note.data(), static_cast<int>(r.note.size()), SQLITE_STATIC);
      Check(sqlite3_step(insert), db, "insert");
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
    res.load = NowMs() - t;
    res.bytes = HeapInUse() - before;

    // The same rows by a keyed range on the load order, each value copied out (the amount as
    // the number it is stored as: turning it into text would cost more than the page).
    sqlite3_stmt* page = nullptr;
    Check(sqlite3_prepare_v2(db, "SELECT * FROM t WHERE rowid > ? ORDER BY rowid LIMIT ?", -1,
                             &page, nullptr),
          db, "prepare");
    const sqlite3_int64 after = static_cast<sqlite3_int64>(data.size() / 2);
    bool paged = true;
    res.pageUs = TimePages([&] {
      std::vector<std::string> copied;
      copied.reserve(5 * kPageRows);
      double amounts = 0;
      sqlite3_bind_int64(page, 1, after);
      sqlite3_bind_int(page, 2, kPageRows);
      while (sqlite3_step(page) == SQLITE_ROW) {
        for (int c = 0; c < 5; ++c) {
          if (c == 3) {
            amounts += sqlite3_column_double(page, c);
            copied.emplace_back();
            continue;
          }
          const char* text = reinterpret_cast<const char*>(sqlite3_column_text(page, c));
          copied.emplace_back(text != nullptr ? text : "",
                              static_cast<size_t>(sqlite3_column_bytes(page, c)));
        }
      }
      sqlite3_reset(page);
      paged &= amounts >= 0 &&
               copied.size() ==
                   5 * std::min<size_t>(kPageRows, data.size() - static_cast<size_t>(after));
    });
    sqlite3_finalize(page);
    if (!paged) return false;

    auto run = [&](const char* sql, bool copy) {
      sqlite3_stmt* stmt = nullptr;
      Check(sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr), db, "prepare");
      std::vector<std::string> copied;
      size_t rows = 0, bytes = 0;
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        ++rows;
        for (int c = 0; c < 5; ++c) {
          const char* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
          const int n = sqlite3_column_bytes(stmt, c);
          if (copy) copied.emplace_back(text, static_cast<size_t>(n));
          bytes += static_cast<size_t>(n);
        }
      }
      sqlite3_finalize(stmt);
      return bytes > 0 ? rows : 0;
    };
    t = NowMs();
    res.resultRows = run("SELECT * FROM t WHERE CITY = 'paris' AND NAME LIKE 'jo%'", true);
    res.search = NowMs() - t;
    t = NowMs();
    run("SELECT * FROM t ORDER BY NAME", false);
    res.sortName = NowMs() - t;
    t = NowMs();
    run("SELECT * FROM t ORDER BY AMOUNT", false);
    res.sortAmount = NowMs() - t;

    sqlite3_stmt* lookup = nullptr;
    Check(sqlite3_prepare_v2(db, "SELECT NAME FROM t WHERE ID = ?", -1, &lookup, nullptr), db,
          "prepare");
    t = NowMs();
    size_t touched = 0;
    for (const std::string& id : probes) {
      sqlite3_bind_text(lookup, 1, id.data(), static_cast<int>(id.size()), SQLITE_STATIC);
      if (sqlite3_step(lookup) != SQLITE_ROW) return false;
      touched += static_cast<size_t>(sqlite3_column_bytes(lookup, 0));
      sqlite3_reset(lookup);
    }
    res.lookup = NowMs() - t;
    sqlite3_finalize(lookup);

    sqlite3_stmt* remove = nullptr;
    Check(sqlite3_prepare_v2(db, "DELETE FROM t WHERE ID = ?", -1, &remove, nullptr), db,
          "prepare");
    t = NowMs();
    for (const std::string& id : g_removals) {
      sqlite3_bind_text(remove, 1, id.data(), static_cast<int>(id.size()), SQLITE_STATIC);
      Check(sqlite3_step(remove), db, "delete");
      if (sqlite3_changes(db) != 1) return false;
      sqlite3_reset(remove);
    }
    res.remove = NowMs() - t;
    sqlite3_finalize(remove);
    sqlite3_close(db);
    if (touched == 0) return false;
  }

  return true;
}

// Runs one engine in a child process, so that each starts from a fresh heap (neither reuses
// pages the other has already faulted in), and reads its figures back through a pipe.
bool RunIsolated(bool (*run)(const std::vector<Row>&, const std::vector<std::string>&, Results&),
                 const std::vector<Row>& data, const std::vector<std::string>& probes,
                 Results& res) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    close(fds[0]);
    Results mine;
    const bool ok = run(data, probes, mine);
    if (ok && write(fds[1], &mine, sizeof(mine)) != static_cast<ssize_t>(sizeof(mine))) _exit(1);
    _exit(ok ? 0 : 1);
  }
  close(fds[1]);
  const bool read_all = read(fds[0], &res, sizeof(res)) == static_cast<ssize_t>(sizeof(res));
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return read_all && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 1000000;
  if (count < 1) return 2;
  const std::vector<Row> data = Generate(count);
  std::mt19937 random(99);
  std::vector<std::string> probes;
  for (int i = 0; i < 100000; ++i) probes.push_back(data[random() % data.size()].id);
  std::vector<size_t> order(data.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), random);
  for (size_t i = 0; i < data.size() / 100; ++i) g_removals.push_back(data[order[i]].id);

  Results tzc, sqlite;
  if (!RunIsolated(RunTzc, data, probes, tzc) || !RunIsolated(RunSqlite, data, probes, sqlite)) {
    std::fprintf(stderr, "a workload failed\n");
    return 1;
  }
  if (tzc.resultRows != sqlite.resultRows) {
    std::fprintf(stderr, "result rows differ: tzc %zu, sqlite %zu\n", tzc.resultRows,
                 sqlite.resultRows);
    return 1;
  }
  std::printf("rows=%d search_result_rows=%zu\n", count, tzc.resultRows);
  Report("load", tzc.load, sqlite.load);
  Report("search", tzc.search, sqlite.search);
  Report("sort_name", tzc.sortName, sqlite.sortName);
  Report("sort_amount", tzc.sortAmount, sqlite.sortAmount);
  Report("lookup_100k", tzc.lookup, sqlite.lookup);
  std::printf("removals=%zu\n", g_removals.size());
  Report("remove_by_key", tzc.remove, sqlite.remove);
  std::printf("workload=get_rows_page100 tzc_us=%.2f sqlite_us=%.2f ratio=%.3f\n", tzc.pageUs,
              sqlite.pageUs, sqlite.pageUs > 0 ? tzc.pageUs / sqlite.pageUs : 0.0);
  std::printf("lookup tzc_us=%.3f sqlite_us=%.3f\n", tzc.lookup * 1000.0 / 100000,
              sqlite.lookup * 1000.0 / 100000);
  std::printf("memory tzc_mb=%.1f sqlite_mb=%.1f\n", tzc.bytes / 1048576.0,
              sqlite.bytes / 1048576.0);
  return 0;
}
