// The generated rows the table benchmarks share: one million rows (by default) of an id, a
// two-word name, a city, an amount and a 38 to 42 character note, always the same for a given
// count, and the table engine's table built from them.
#ifndef TZC_BENCH_COMMON_BENCH_ROWS_H_
#define TZC_BENCH_COMMON_BENCH_ROWS_H_

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "table/intdb_table.h"

namespace bench {

struct Row {
  std::string id, name, city, amount, note;
};

inline constexpr const char* kWords[] = {
    "john",   "joan",    "joe",    "jordan", "josh",  "anna",  "peter",  "maria",  "li",
    "omar",   "chen",    "sara",   "tom",    "lucas", "emma",  "noah",   "mia",    "ivan",
    "nina",   "oscar",   "paul",   "rita",   "sam",   "tina",  "uma",    "victor", "wendy",
    "xavier", "yusuf",   "zoe",    "smith",  "jones", "brown", "taylor", "wilson", "evans",
    "thomas", "roberts", "walker", "wright", "green", "hall",  "wood",   "martin", "baker"};

inline constexpr const char* kCities[] = {
    "paris",      "london",     "berlin",    "madrid",    "rome",     "vienna",    "prague",
    "warsaw",     "lisbon",     "dublin",    "oslo",      "helsinki", "athens",    "sofia",
    "zagreb",     "riga",       "vilnius",   "tallinn",   "bern",     "brussels",  "amsterdam",
    "luxembourg", "monaco",     "valletta",  "nicosia",   "budapest", "bucharest", "belgrade",
    "sarajevo",   "skopje",     "tirana",    "podgorica", "chisinau", "kyiv",      "minsk",
    "moscow",     "ankara",     "tbilisi",   "yerevan",   "baku",     "reykjavik", "copenhagen",
    "stockholm",  "bratislava", "ljubljana", "andorra",   "vaduz",    "sanmarino", "lyon",
    "milan"};

inline std::vector<Row> Generate(int count) {
  std::mt19937_64 random(20240601);
  std::vector<Row> rows(static_cast<size_t>(count));
  const size_t words = sizeof(kWords) / sizeof(kWords[0]);
  char buffer[64];
  for (int i = 0; i < count; ++i) {
    Row& r = rows[static_cast<size_t>(i)];
    std::snprintf(buffer, sizeof(buffer), "k%07d", i + 1);
    r.id = buffer;
    r.name = std::string(kWords[random() % words]) + " " + kWords[random() % words];
    r.city = kCities[random() % 50];
    std::snprintf(buffer, sizeof(buffer), "%d.%02d", static_cast<int>(random() % 100000),
                  static_cast<int>(random() % 100));
    r.amount = buffer;
    r.note.resize(38 + random() % 5);
    for (char& c : r.note) c = static_cast<char>(random() % 5 == 0 ? ' ' : 'a' + random() % 26);
  }
  return rows;
}

// The columns of the generated rows (ID primary, AMOUNT numeric), without rows.
inline void AddBenchColumns(Intdbtable& table) {
  table.setName("BENCH");
  for (const char* name : {"ID", "NAME", "CITY", "AMOUNT", "NOTE"}) {
    table.InsertColumn(name, "", std::string(name) == "AMOUNT", -1);
  }
}

// The table of the generated rows; false when a row is refused.
inline bool FillBenchTable(Intdbtable& table, const std::vector<Row>& data) {
  AddBenchColumns(table);
  if (!table.SetPrimaryColumn("ID", false)) return false;
  for (const Row& r : data) {
    table.AppendRow();
    const int row = table.NumRows() - 1;
    bool ok = table.InsertCellLine(row, 0, r.id, -1);
    ok &= table.InsertCellLine(row, 1, r.name, -1);
    ok &= table.InsertCellLine(row, 2, r.city, -1);
    ok &= table.InsertCellLine(row, 3, r.amount, -1);
    ok &= table.InsertCellLine(row, 4, r.note, -1);
    if (!ok) return false;
  }
  return true;
}

}  // namespace bench

#endif  // TZC_BENCH_COMMON_BENCH_ROWS_H_
