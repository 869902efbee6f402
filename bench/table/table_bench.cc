// Compares the table engine with SQLite in memory on the same generated data: building the
// table row by row, a two-condition search into a result table, sorts by a text and a numeric
// column, lookups by primary value, and the heap held by the loaded table. Prints one line per
// workload: "workload=<name> tzc_ms=<x> sqlite_ms=<y> ratio=<x/y>", then the memory line.
// Usage: table_bench [rows]   (default 1000000)
#include <malloc.h>
#include <sqlite3.h>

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

size_t HeapInUse() { return mallinfo2().uordblks; }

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

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 1000000;
  if (count < 1) return 2;
  const std::vector<Row> data = Generate(count);
  std::mt19937 random(99);
  std::vector<std::string> probes;
  for (int i = 0; i < 100000; ++i) probes.push_back(data[random() % data.size()].id);

  // --- tzc ---
  double tzc_load, tzc_search, tzc_sort_name, tzc_sort_amount, tzc_lookup;
  size_t tzc_bytes, tzc_result_rows;
  auto table = std::make_unique<Intdbtable>();
  {
    const size_t before = HeapInUse();
    double t = NowMs();
    table->setName("BENCH");
    for (const char* name : {"ID", "NAME", "CITY", "AMOUNT", "NOTE"}) {
      table->InsertColumn(name, "", std::string(name) == "AMOUNT", -1);
    }
    if (!table->SetPrimaryColumn("ID", false)) return 1;
    for (const Row& r : data) {
      table->AppendRow();
      const int row = table->NumRows() - 1;
      bool ok = table->InsertCellLine(row, 0, r.id, -1);
      ok &= table->InsertCellLine(row, 1, r.name, -1);
      ok &= table->InsertCellLine(row, 2, r.city, -1);
      ok &= table->InsertCellLine(row, 3, r.amount, -1);
      ok &= table->InsertCellLine(row, 4, r.note, -1);
      if (!ok) return 1;
    }
    tzc_load = NowMs() - t;
    tzc_bytes = HeapInUse() - before;

    t = NowMs();
    std::unique_ptr<Intdbtable> result;
    if (table->Search("CITY=paris AND NAME=jo*", &result, "", false, -1, "", false) != 0) {
      return 1;
    }
    tzc_search = NowMs() - t;
    tzc_result_rows = static_cast<size_t>(result->NumRows());

    t = NowMs();
    table->SortRows("NAME");
    tzc_sort_name = NowMs() - t;
    t = NowMs();
    table->SortRows("AMOUNT");
    tzc_sort_amount = NowMs() - t;

    t = NowMs();
    size_t touched = 0;
    for (const std::string& id : probes) {
      const int row = table->FindRowByPrimary(id);
      if (row < 0) return 1;
      touched += table->cell(row, 1)->FirstLine().size();
    }
    tzc_lookup = NowMs() - t;
    if (touched == 0) return 1;
  }
  table.reset();

  // --- SQLite ---
  double sql_load, sql_search, sql_sort_name, sql_sort_amount, sql_lookup;
  size_t sql_bytes, sql_result_rows = 0;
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
    sql_load = NowMs() - t;
    sql_bytes = HeapInUse() - before;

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
    sql_result_rows = run("SELECT * FROM t WHERE CITY = 'paris' AND NAME LIKE 'jo%'", true);
    sql_search = NowMs() - t;
    t = NowMs();
    run("SELECT * FROM t ORDER BY NAME", false);
    sql_sort_name = NowMs() - t;
    t = NowMs();
    run("SELECT * FROM t ORDER BY AMOUNT", false);
    sql_sort_amount = NowMs() - t;

    sqlite3_stmt* lookup = nullptr;
    Check(sqlite3_prepare_v2(db, "SELECT NAME FROM t WHERE ID = ?", -1, &lookup, nullptr), db,
          "prepare");
    t = NowMs();
    size_t touched = 0;
    for (const std::string& id : probes) {
      sqlite3_bind_text(lookup, 1, id.data(), static_cast<int>(id.size()), SQLITE_STATIC);
      if (sqlite3_step(lookup) != SQLITE_ROW) return 1;
      touched += static_cast<size_t>(sqlite3_column_bytes(lookup, 0));
      sqlite3_reset(lookup);
    }
    sql_lookup = NowMs() - t;
    sqlite3_finalize(lookup);
    sqlite3_close(db);
    if (touched == 0) return 1;
  }

  if (tzc_result_rows != sql_result_rows) {
    std::fprintf(stderr, "result rows differ: tzc %zu, sqlite %zu\n", tzc_result_rows,
                 sql_result_rows);
    return 1;
  }
  std::printf("rows=%d search_result_rows=%zu\n", count, tzc_result_rows);
  Report("load", tzc_load, sql_load);
  Report("search", tzc_search, sql_search);
  Report("sort_name", tzc_sort_name, sql_sort_name);
  Report("sort_amount", tzc_sort_amount, sql_sort_amount);
  Report("lookup_100k", tzc_lookup, sql_lookup);
  std::printf("lookup tzc_us=%.3f sqlite_us=%.3f\n", tzc_lookup * 1000.0 / 100000,
              sql_lookup * 1000.0 / 100000);
  std::printf("memory tzc_mb=%.1f sqlite_mb=%.1f\n", tzc_bytes / 1048576.0, sql_bytes / 1048576.0);
  return 0;
}
