// Times the table file and the separated text files on the generated rows of the table
// benchmark: SaveFile, LoadFile, ExportText and ImportText, beside SQLite saving its in-memory
// database to a file and reading it back with the backup API, and the sqlite3 shell (a child
// process) writing the same rows as ";"-separated text and reading that text with .import.
// Prints one line per workload: "workload=<name> tzc_ms=<x> sqlite_ms=<y> ratio=<x/y>
// tzc_mb_s=<z> sqlite_mb_s=<w>" with the throughput over the file's size, then the round trip
// (save and load), LoadFile beside ImportText of the same rows, and the heap that the loaded
// table and the restored database hold (malloc's count for both, in this process).
// Usage: tablefile_bench [rows] [directory]   (default 1000000 rows, the temporary directory)
#include <malloc.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../common/bench_rows.h"
#include "base/platform.h"
#include "table/intdb_table.h"

namespace {

namespace fs = std::filesystem;

double NowMs() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void Report(const char* name, double tzc_ms, double sqlite_ms, uint64_t tzc_bytes,
            uint64_t sqlite_bytes) {
  auto mb_s = [](uint64_t bytes, double ms) { return ms > 0 ? bytes / 1e6 / (ms / 1e3) : 0.0; };
  std::printf(
      "workload=%s tzc_ms=%.1f sqlite_ms=%.1f ratio=%.3f tzc_mb_s=%.1f sqlite_mb_s=%.1f "
      "tzc_bytes=%llu sqlite_bytes=%llu\n",
      name, tzc_ms, sqlite_ms, sqlite_ms > 0 ? tzc_ms / sqlite_ms : 0.0, mb_s(tzc_bytes, tzc_ms),
      mb_s(sqlite_bytes, sqlite_ms), static_cast<unsigned long long>(tzc_bytes),
      static_cast<unsigned long long>(sqlite_bytes));
  std::fflush(stdout);
}

// Bytes handed out by malloc, including the large blocks it maps separately.
size_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

void Check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite %s: %s\n", what, sqlite3_errmsg(db));
    std::exit(1);
  }
}

void Fail(const char* what) {
  std::fprintf(stderr, "tablefile_bench: %s\n", what);
  std::exit(1);
}

// Copies between an open database and a file database; to_file chooses the direction.
double Backup(sqlite3* memory, const std::string& path, bool to_file) {
  const double t = NowMs();
  sqlite3* file = nullptr;
  Check(sqlite3_open(path.c_str(), &file), file, "open file");
  sqlite3* from = to_file ? memory : file;
  sqlite3* to = to_file ? file : memory;
  sqlite3_backup* backup = sqlite3_backup_init(to, "main", from, "main");
  if (backup == nullptr) Check(SQLITE_ERROR, to, "backup init");
  Check(sqlite3_backup_step(backup, -1), to, "backup step");
  Check(sqlite3_backup_finish(backup), to, "backup finish");
  sqlite3_close(file);
  return NowMs() - t;
}

// Runs the sqlite3 shell on a database with the given commands; the time includes the shell's
// start (a few milliseconds).
double Shell(const std::string& database, const std::string& commands) {
  std::string line = "sqlite3 '" + database + "'";
  for (const std::string& c : {std::string(".bail on"), commands}) line += " \"" + c + "\"";
  const double t = NowMs();
  if (std::system(line.c_str()) != 0) Fail(("shell failed: " + line).c_str());
  return NowMs() - t;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 1000000;
  if (count < 1) return 2;
  const fs::path dir = fs::path(argc > 2 ? argv[2] : platform::TempDirectory()) /
                       ("tz_tablefile_bench_" + std::to_string(platform::ProcessId()));
  fs::create_directories(dir);
  auto path = [&dir](const char* name) { return (dir / name).string(); };
  const std::vector<bench::Row> data = bench::Generate(count);

  // --- tzc ---
  double save_ms, load_ms, export_ms, import_ms;
  uint64_t image_bytes, text_bytes;
  size_t loaded_heap;
  {
    auto table = std::make_unique<Intdbtable>();
    if (!bench::FillBenchTable(*table, data)) Fail("fill");
    double t = NowMs();
    if (table->SaveFile(path("bench.tzt")) != kTableOk) Fail("SaveFile");
    save_ms = NowMs() - t;
    image_bytes = fs::file_size(path("bench.tzt"));

    t = NowMs();
    if (table->ExportText(path("bench.txt"), ";", "|", 1024, false) != kTableOk) Fail("export");
    export_ms = NowMs() - t;
    text_bytes = fs::file_size(path("bench.txt"));
    table.reset();

    const size_t heap_before = HeapInUse();
    auto loaded = std::make_unique<Intdbtable>();
    t = NowMs();
    if (!loaded->LoadFile(path("bench.tzt"))) Fail("LoadFile");
    load_ms = NowMs() - t;
    loaded_heap = HeapInUse() - heap_before;
    if (loaded->NumRows() != count || loaded->FindRowByPrimary("k0000001") != 0) Fail("loaded");
    loaded.reset();

    auto imported = std::make_unique<Intdbtable>();
    bench::AddBenchColumns(*imported);
    if (!imported->SetPrimaryColumn("ID", false)) Fail("primary");
    t = NowMs();
    if (imported->ImportText(path("bench.txt"), false, ";", "|", 1024, 0, 0, false) != kTableOk) {
      Fail("ImportText");
    }
    import_ms = NowMs() - t;
    if (imported->NumRows() != count) Fail("imported");
  }

  // --- SQLite ---
  double backup_save_ms, backup_load_ms, shell_export_ms, shell_import_ms;
  uint64_t db_bytes, shell_text_bytes;
  size_t restored_heap;
  {
    sqlite3* db = nullptr;
    Check(sqlite3_open(":memory:", &db), db, "open");
    Check(sqlite3_exec(db,
                       "CREATE TABLE t(id TEXT PRIMARY KEY, name TEXT, city TEXT, amount REAL, "
                       "note TEXT); BEGIN",
                       nullptr, nullptr, nullptr),
          db, "create");
    sqlite3_stmt* insert = nullptr;
    Check(sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?,?,?,?,?)", -1, &insert, nullptr), db,
          "prepare");
    for (const bench::Row& r : data) {
      sqlite3_bind_text(insert, 1, r.id.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(insert, 2, r.name.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(insert, 3, r.city.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(insert, 4, r.amount.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(insert, 5, r.note.c_str(), -1, SQLITE_STATIC);
      Check(sqlite3_step(insert), db, "insert");
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");

    fs::remove(path("bench.db"));
    backup_save_ms = Backup(db, path("bench.db"), true);
    db_bytes = fs::file_size(path("bench.db"));
    sqlite3_close(db);

    const size_t heap_before = HeapInUse();
    sqlite3* back = nullptr;
    Check(sqlite3_open(":memory:", &back), back, "open");
    backup_load_ms = Backup(back, path("bench.db"), false);
    restored_heap = HeapInUse() - heap_before;
    sqlite3_close(back);

    shell_export_ms = Shell(path("bench.db"), ".separator ;\" \".output " + path("sqlite.txt") +
                                                  "\" \"SELECT * FROM t;");
    shell_text_bytes = fs::file_size(path("sqlite.txt"));
    fs::remove(path("import.db"));
    shell_import_ms =
        Shell(path("import.db"),
              "CREATE TABLE t(id TEXT, name TEXT, city TEXT, amount TEXT, note TEXT);\" "
              "\".separator ;\" \".import " +
                  path("bench.txt") + " t");
  }

  Report("save_file_vs_backup_to_file", save_ms, backup_save_ms, image_bytes, db_bytes);
  Report("load_file_vs_backup_from_file", load_ms, backup_load_ms, image_bytes, db_bytes);
  Report("export_text_vs_shell_output", export_ms, shell_export_ms, text_bytes, shell_text_bytes);
  Report("import_text_vs_shell_import", import_ms, shell_import_ms, text_bytes, text_bytes);
  Report("table_file_round_trip", save_ms + load_ms, backup_save_ms + backup_load_ms, image_bytes,
         db_bytes);
  std::printf(
      "workload=load_file_vs_import_text load_file_ms=%.1f import_text_ms=%.1f ratio=%.3f\n",
      load_ms, import_ms, import_ms > 0 ? load_ms / import_ms : 0.0);
  std::printf("workload=loaded_table_memory tzc_mb=%.1f sqlite_mb=%.1f ratio=%.3f\n",
              loaded_heap / 1048576.0, restored_heap / 1048576.0,
              restored_heap > 0 ? static_cast<double>(loaded_heap) / restored_heap : 0.0);
  std::printf("table_file_round_trip_mb_s=%.1f rows=%d\n",
              image_bytes / 1e6 / ((save_ms + load_ms) / 1e3), count);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
