// Generated rows for the table benchmarks: ID ("k0000001" ...), NAME (two words), CITY (one of
// 50), AMOUNT (a decimal number) and NOTE (about 40 random letters and blanks), the same rows
// for the same count on every run.
#ifndef TZC_BENCH_COMMON_TABLE_ROWS_H_
#define TZC_BENCH_COMMON_TABLE_ROWS_H_

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace bench_rows {

// Every field is held as ready-made text, so the table benchmarks can write it out without
// formatting it.
struct Row {
  std::string id, name, city, amount, note;
};

// Each of the two words of a NAME is drawn on its own from these 45 words, so both can be the same
// word.
constexpr const char* kWords[] = {
    "john",   "joan",    "joe",    "jordan", "josh",  "anna",  "peter",  "maria",  "li",
    "omar",   "chen",    "sara",   "tom",    "lucas", "emma",  "noah",   "mia",    "ivan",
    "nina",   "oscar",   "paul",   "rita",   "sam",   "tina",  "uma",    "victor", "wendy",
    "xavier", "yusuf",   "zoe",    "smith",  "jones", "brown", "taylor", "wilson", "evans",
    "thomas", "roberts", "walker", "wright", "green", "hall",  "wood",   "martin", "baker"};

// Generate draws a city with random() % 50, so this list must keep exactly 50 entries.
constexpr const char* kCities[] = {
    "paris",      "london",     "berlin",    "madrid",    "rome",     "vienna",    "prague",
    "warsaw",     "lisbon",     "dublin",    "oslo",      "helsinki", "athens",    "sofia",
    "zagreb",     "riga",       "vilnius",   "tallinn",   "bern",     "brussels",  "amsterdam",
    "luxembourg", "monaco",     "valletta",  "nicosia",   "budapest", "bucharest", "belgrade",
    "sarajevo",   "skopje",     "tirana",    "podgorica", "chisinau", "kyiv",      "minsk",
    "moscow",     "ankara",     "tbilisi",   "yerevan",   "baku",     "reykjavik", "copenhagen",
    "stockholm",  "bratislava", "ljubljana", "andorra",   "vaduz",    "sanmarino", "lyon",
    "milan"};

// The generator has a fixed seed and each row draws only from the state left by the rows before
// it, so a run with count k gives exactly the first k rows of a run with any larger count, and a
// count of 0 gives no rows.
inline std::vector<Row> Generate(int count) {
  std::mt19937_64 random(20240601);
  std::vector<Row> rows(static_cast<size_t>(count));
  const size_t words = sizeof(kWords) / sizeof(kWords[0]);
  char buffer[64];
  for (int i = 0; i < count; ++i) {
    Row& r = rows[static_cast<size_t>(i)];
    // Row index 0 gets "k0000001". From row 10000000 on, the number no longer fits seven digits
    // and the ID grows past eight characters.
    std::snprintf(buffer, sizeof(buffer), "k%07d", i + 1);
    r.id = buffer;
    r.name = std::string(kWords[random() % words]) + " " + kWords[random() % words];
    r.city = kCities[random() % 50];
    // The whole part runs from 0 to 99999, and the fraction is padded to two digits, so 42 and 7
    // give "42.07".
    std::snprintf(buffer, sizeof(buffer), "%d.%02d", static_cast<int>(random() % 100000),
                  static_cast<int>(random() % 100));
    r.amount = buffer;
    // The NOTE is 38 to 42 characters long. Each character is a blank one time in five, otherwise
    // a lowercase letter; a blank takes one draw and a letter takes two.
    r.note.resize(38 + random() % 5);
    for (char& c : r.note) c = static_cast<char>(random() % 5 == 0 ? ' ' : 'a' + random() % 26);
  }
  return rows;
}

}  // namespace bench_rows

#endif  // TZC_BENCH_COMMON_TABLE_ROWS_H_
