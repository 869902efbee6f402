// The table query language: conditions "column operator value" joined by AND and OR, e.g.
// "CITY=paris AND NAME=jo*". A query is normalised (upper-cased, blanks cleaned, connectors
// turned into the markers "@@AN" and "@@OR"), parsed into conditions, and evaluated row by row
// with the grouping c1 op1 (c2 op2 (c3 ...)).
#ifndef TZC_TABLE_TABLE_QUERY_H_
#define TZC_TABLE_TABLE_QUERY_H_

#include <string>
#include <string_view>
#include <vector>

#include "table/intdb_field.h"

class Intdbtable;
class Intdbrecord;

enum class IntdbConnector { kNone, kAnd, kOr };

struct IntdbCondition {
  std::string column;  // blank-normalised
  IntdbOperator op = IntdbOperator::kEqual;
  std::string value;                                 // blank-normalised, may be empty
  IntdbConnector connector = IntdbConnector::kNone;  // what joins it to the next condition
};

// The normalised form of a query. "*" afterwards means every row.
std::string NormalizeTableQuery(std::string_view query);

// Parses a normalised query (not "*"). 0, or kTableBadQuery when a condition has no operator or
// no column name; *conditions then holds what was parsed before.
int ParseTableQuery(std::string_view normalized, std::vector<IntdbCondition>* conditions);

// A parsed query bound to one table: columns are found once and values prepared once. An
// unknown column is reported only when a row reaches its condition.
class IntdbQueryEvaluator {
 public:
  IntdbQueryEvaluator(const Intdbtable& table, const std::vector<IntdbCondition>& conditions);

  // 0 with *selected set, or kTableBadQuery when the evaluation reached an unknown column.
  int Evaluate(const Intdbrecord& row, bool* selected) const;

 private:
  struct Bound {
    int column;  // -1 when the table has no such column
    bool numeric;
    IntdbOperator op;
    IntdbConnector connector;
    IntdbMatchValue value;
  };
  std::vector<Bound> bound_;
};

#endif  // TZC_TABLE_TABLE_QUERY_H_
