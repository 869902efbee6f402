// Query normalisation, parsing and evaluation on rows.
#include "table/table_query.h"

#include "base/text.h"
#include "table/intdb_table.h"
#include "table/table_status.h"

namespace {

// Replaces every occurrence of from by to, scanning left to right, until none is left.
void ReplaceUntilGone(std::string& text, std::string_view from, std::string_view to) {
  // Each pass replaces every non-overlapping occurrence, and the loop repeats because a
  // replacement can form a new one: "A=  1" becomes "A= 1" after one pass and "A=1" after the
  // next.
  for (;;) {
    size_t at = text.find(from);
    if (at == std::string::npos) return;
    std::string out;
    out.reserve(text.size());
    size_t start = 0;
    for (; at != std::string::npos; at = text.find(from, start)) {
      out.append(text, start, at - start);
      out.append(to);
      start = at + from.size();
    }
    out.append(text, start, std::string::npos);
    text.swap(out);
  }
}

struct OperatorText {
  std::string_view text;
  IntdbOperator op;
};

// Looked for in this order, not by position: in "A=1<=2" the operator is "<=".
constexpr OperatorText kOperators[] = {
    {"!=", IntdbOperator::kNotEqual},     {"<=", IntdbOperator::kLessEqual},
    {">=", IntdbOperator::kGreaterEqual}, {"<", IntdbOperator::kLess},
    {">", IntdbOperator::kGreater},       {"=", IntdbOperator::kEqual},
};

}  // namespace

std::string NormalizeTableQuery(std::string_view query) {
  std::string text(query);
  ToUpperText(text);
  // The in-place cleaner works on terminated text and stops at the first zero byte.
  text.push_back('\0');
  NormalizeBlanksInPlace(text.data(), false);
  // Cuts the text at the first zero byte, dropping the terminator added above and anything the
  // cleaner left after it.
  text.resize(std::char_traits<char>::length(text.c_str()));
  // Blanks on either side of an operator go, so the parser can split on the operator alone: "A >=
  // 1" becomes "A >=1" and then "A>=1".
  ReplaceUntilGone(text, "= ", "=");
  ReplaceUntilGone(text, "> ", ">");
  ReplaceUntilGone(text, "< ", "<");
  ReplaceUntilGone(text, " =", "=");
  ReplaceUntilGone(text, " >", ">");
  ReplaceUntilGone(text, " <", "<");
  ReplaceUntilGone(text, " !", "!");
  // The connectors become the two-character markers that ParseTableQuery splits on: "A=1 AND B=2"
  // becomes "A=1@@ANB=2".
  ReplaceUntilGone(text, " AND ", "@@AN");
  ReplaceUntilGone(text, " OR ", "@@OR");
  return text;
}

int ParseTableQuery(std::string_view normalized, std::vector<IntdbCondition>* conditions) {
  conditions->clear();
  std::string_view rest = normalized;
  for (;;) {
    IntdbCondition condition;
    std::string_view text = rest;
    const size_t marker = rest.find("@@");
    // A marker with fewer than one character after its pair ends the list, and the whole rest,
    // marker included, is this condition's text.
    if (marker == std::string_view::npos || marker + 4 >= rest.size()) {
      condition.connector = IntdbConnector::kNone;
    } else {
      text = rest.substr(0, marker);
      const std::string_view pair = rest.substr(marker + 2, 2);
      condition.connector = pair == "AN"   ? IntdbConnector::kAnd
                            : pair == "OR" ? IntdbConnector::kOr
                                           : IntdbConnector::kNone;
      rest = rest.substr(marker + 4);
    }
    size_t at = std::string_view::npos;
    size_t length = 0;
    // The first operator of the list found anywhere in the text wins, so "A<=1" is read as "<="
    // and never as "<" or "=".
    for (const OperatorText& candidate : kOperators) {
      at = text.find(candidate.text);
      if (at != std::string_view::npos) {
        condition.op = candidate.op;
        length = candidate.text.size();
        break;
      }
    }
    if (at == std::string_view::npos) return kTableBadQuery;
    condition.column = Normalized(text.substr(0, at));
    condition.value = Normalized(text.substr(at + length));
    // An empty value is allowed; an empty column name is not.
    if (condition.column.empty()) return kTableBadQuery;
    const bool last = condition.connector == IntdbConnector::kNone;
    conditions->push_back(std::move(condition));
    if (last) return kTableOk;
  }
}

IntdbQueryEvaluator::IntdbQueryEvaluator(const Intdbtable& table,
                                         const std::vector<IntdbCondition>& conditions) {
  bound_.reserve(conditions.size());
  for (const IntdbCondition& condition : conditions) {
    const int col = table.FindColumn(condition.column);
    bound_.push_back(Bound{col, table.IsColumnNumeric(col), condition.op, condition.connector,
                           IntdbMatchValue(condition.value)});
  }
}

// Conditions are taken left to right with no precedence. A match before OR, or on the last
// condition, selects the row. A match before AND goes on to the next condition. A failed condition
// not followed by OR ends without selecting. For "A=1 AND B=2 OR C=3", a row with A other than 1
// is rejected without looking at C.
int IntdbQueryEvaluator::Evaluate(const Intdbrecord& row, bool* selected) const {
  static const Intdbfield kNoCell;  // a row shorter than the table reads as empty cells
  *selected = false;
  for (size_t i = 0; i < bound_.size(); ++i) {
    const Bound& b = bound_[i];
    // A column the table lacks is reported only when evaluation reaches its condition.
    if (b.column < 0) return kTableBadQuery;
    const Intdbfield* cell = row.cell(b.column);
    const bool matched = (cell != nullptr ? *cell : kNoCell).Match(b.value, b.op, b.numeric);
    const bool last = i + 1 == bound_.size();
    if (matched) {
      if (b.connector == IntdbConnector::kOr || last) {
        *selected = true;
        return kTableOk;
      }
      continue;  // AND: the next condition decides
    }
    if (b.connector != IntdbConnector::kOr) return kTableOk;
  }
  return kTableOk;
}
