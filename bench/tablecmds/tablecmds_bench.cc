// What the command layer adds to the table engine: each workload runs the same operation on the
// same table directly on the engine and as a TABLE_ command through TzCommand, alternately, and
// prints "workload=<name> engine=<x> command=<y> unit=<ms|us> overhead=<percent>" with the
// fastest run of each side (the machine is shared; the minimum is the least disturbed figure),
// then the medians.
// Usage: tablecmds_bench [rows [workload]]   (default 1000000 rows, every workload; a workload
// is one of search, sort, page, index)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../common/bench_rows.h"
#include "core/client.h"
#include "core/request.h"
#include "objects/local_container.h"
#include "objects/local_object.h"
#include "table/intdb_table.h"
#include "tzc.h"

namespace {

double NowUs() {
  return std::chrono::duration<double, std::micro>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct Figures {
  std::vector<double> engine, command;
};

double Min(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void Report(const char* name, const Figures& f, double scale, const char* unit) {
  const double e = Min(f.engine) / scale, c = Min(f.command) / scale;
  const double em = Median(f.engine) / scale, cm = Median(f.command) / scale;
  std::printf(
      "workload=%s engine=%.3f command=%.3f unit=%s overhead=%.1f%% median_engine=%.3f "
      "median_command=%.3f median_overhead=%.1f%%\n",
      name, e, c, unit, e > 0 ? (c - e) / e * 100 : 0.0, em, cm,
      em > 0 ? (cm - em) / em * 100 : 0.0);
  std::fflush(stdout);
}

class Bench {
 public:
  explicit Bench(int count) : data_(bench::Generate(count)) {
    handle_ = TzOpenRequest("");
    request_ = TheClient().requests.Find(handle_);
    Run("TZ_CMD=|LOCAL:OBJECT:CREATE| NAME=|big| TYPE=|TABLE| "
        "COLUMNS=|ID;NAME;CITY;AMOUNT::Y;NOTE|");
    auto* object = static_cast<TzObjTable*>(request_->container.FindObject("big"));
    table_ = &object->table();
    if (!table_->SetPrimaryColumn("ID", false)) std::exit(1);
    for (const bench::Row& r : data_) {
      table_->AppendRow();
      const int row = table_->NumRows() - 1;
      bool ok = table_->InsertCellLine(row, 0, r.id, -1);
      ok &= table_->InsertCellLine(row, 1, r.name, -1);
      ok &= table_->InsertCellLine(row, 2, r.city, -1);
      ok &= table_->InsertCellLine(row, 3, r.amount, -1);
      ok &= table_->InsertCellLine(row, 4, r.note, -1);
      if (!ok) std::exit(1);
    }
  }
  ~Bench() { TzCloseRequest(handle_); }

  // One command through the exported entry point; the process stops when it fails.
  void Run(const std::string& command) {
    int written = 0;
    if (TzCommand(handle_, command.c_str(), out_, sizeof(out_), &written) != 1) {
      std::fprintf(stderr, "command failed: %s\n", command.c_str());
      std::exit(1);
    }
  }

  // A search into a result table: the engine's result is dropped before the next run, as the
  // command drops its previous RESULT object.
  void Search(const char* name, const std::string& query, int reps) {
    Figures f;
    const std::string command =
        "TZ_CMD=|LOCAL:OBJECT:TABLE_SEARCH| NAME=|big| RESULT=|found| QUERY=|" + query + "|";
    size_t rows = 0;
    for (int i = 0; i < reps; ++i) {
      std::unique_ptr<Intdbtable> result;
      double t = NowUs();
      if (table_->Search(query, &result, "", false, -1, "", false) != 0) std::exit(1);
      result.reset();
      f.engine.push_back(NowUs() - t);
      t = NowUs();
      Run(command);
      rows = static_cast<size_t>(std::atoi(out_));
      Run("TZ_CMD=|LOCAL:OBJECT:REMOVE| NAME=|found|");
      f.command.push_back(NowUs() - t);
    }
    std::printf("# %s selects %zu rows\n", name, rows);
    Report(name, f, 1000, "ms");
  }

  // Sorts from the same starting order on both sides: by NAME after AMOUNT and back.
  void Sort(int reps) {
    Figures by_name, by_amount;
    table_->SortRows("AMOUNT");
    for (int i = 0; i < reps; ++i) {
      double t = NowUs();
      table_->SortRows("NAME");
      by_name.engine.push_back(NowUs() - t);
      t = NowUs();
      table_->SortRows("AMOUNT");
      by_amount.engine.push_back(NowUs() - t);
      t = NowUs();
      Run("TZ_CMD=|LOCAL:OBJECT:TABLE_SORT| NAME=|big| SORT=|NAME|");
      by_name.command.push_back(NowUs() - t);
      t = NowUs();
      Run("TZ_CMD=|LOCAL:OBJECT:TABLE_SORT| NAME=|big| SORT=|AMOUNT|");
      by_amount.command.push_back(NowUs() - t);
    }
    Report("sort_name", by_name, 1000, "ms");
    Report("sort_amount", by_amount, 1000, "ms");
  }

  // A page of 100 rows from the middle of the table, timed over batches of calls.
  void Page(int batches, int per_batch) {
    Figures f;
    const int first = table_->NumRows() / 2;
    const std::string command =
        "TZ_CMD=|LOCAL:OBJECT:TABLE_GET_ROWS| NAME=|big| RESULT=|page| PAGE=|" +
        std::to_string(first / 100 + 1) + "| PAGE_SIZE=|100|";
    for (int b = 0; b < batches; ++b) {
      double t = NowUs();
      for (int i = 0; i < per_batch; ++i) {
        std::unique_ptr<Intdbtable> page;
        (void)table_->GetRows(first, first + 99, &page, "");
      }
      f.engine.push_back(NowUs() - t);
      t = NowUs();
      for (int i = 0; i < per_batch; ++i) Run(command);
      f.command.push_back(NowUs() - t);
    }
    if (std::atoi(out_) != 100) std::exit(1);
    Report("get_rows_page100", f, per_batch, "us");
  }

  // Lookups by primary value of random rows, timed over batches of calls.
  void RowIndex(int batches, int per_batch) {
    std::mt19937 random(7);
    std::vector<std::string> ids, commands;
    for (int i = 0; i < per_batch; ++i) {
      ids.push_back(data_[random() % data_.size()].id);
      commands.push_back("TZ_CMD=|LOCAL:OBJECT:TABLE_GET_ROW_INDEX| NAME=|big| PRIMARY=|" +
                         ids.back() + "|");
    }
    Figures f;
    long long sum = 0;
    for (int b = 0; b < batches; ++b) {
      double t = NowUs();
      for (const std::string& id : ids) sum += table_->FindRowByPrimary(id);
      f.engine.push_back(NowUs() - t);
      t = NowUs();
      for (const std::string& command : commands) {
        Run(command);
        sum -= std::atoi(out_) - 1;
      }
      f.command.push_back(NowUs() - t);
    }
    if (sum != 0) std::exit(1);
    Report("get_row_index", f, per_batch, "us");
  }

 private:
  std::vector<bench::Row> data_;
  TzHandle handle_ = 0;
  std::shared_ptr<TzRequest> request_;
  Intdbtable* table_ = nullptr;
  char out_[256] = {};
};

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 1000000;
  if (count < 1000) return 2;
  const std::string only = argc > 2 ? argv[2] : "";
  auto wanted = [&](const char* name) { return only.empty() || only == name; };
  Bench bench(count);
  if (wanted("search")) {
    bench.Search("search_two_conditions", "CITY=paris AND NAME=jo*", 7);
    bench.Search("search_half", "AMOUNT>=50000", 3);
  }
  if (wanted("sort")) bench.Sort(3);
  if (wanted("page")) bench.Page(20, 500);
  if (wanted("index")) bench.RowIndex(20, 2000);
  return 0;
}
