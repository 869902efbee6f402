/*
 * Scans text of the form NAME=<d>value<d>, where the first character after '=' is that value's
 * delimiter, a doubled delimiter stands for one, and further pieces may follow after '+'.
 * ScanCommandText collects each completed parameter and reports where the text stops.
 * NormalizedName gives names a comparable form, and QuoteValue writes a value back in '|' form.
 */
#include "command_text.h"

#include <cctype>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Reads one piece after its opening delimiter: appends it to `value` and returns the length
// used up to and including the closing delimiter, or npos when none closes it.
size_t ReadPiece(std::string_view rest, char delimiter, std::string& value) {
  // For rest "x||y| B" with '|' as delimiter, value gets "x|y" and 5 is returned.
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != delimiter) {
      value += rest[i];
    } else if (i + 1 < rest.size() && rest[i + 1] == delimiter) {
      value += delimiter;
      ++i;
    } else {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

}  // namespace

std::string NormalizedName(std::string_view name) {
  std::string out;
  for (char c : Trimmed(name)) {
    if (IsBlank(c)) {
      // The ends are already trimmed, so only inner runs collapse. For example, "  tz \t user "
      // gives "TZ USER".
      if (!out.empty() && out.back() == ' ') continue;
      c = ' ';
    }
    out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out;
}

// Everything between the end of one value and the next '=' becomes the next name. So "A=|x| B=|y"
// yields A with "x" and ends kInValue. A parameter whose name normalizes to empty is read and then
// dropped.
TzTextScan ScanCommandText(std::string_view text) {
  TzTextScan scan;
  std::string_view rest = text;
  for (;;) {
    const size_t equals = rest.find('=');
    if (equals == std::string_view::npos) {
      scan.end = TzTextScan::End::kName;
      return scan;
    }
    TzTextParameter parameter;
    parameter.given = std::string(Trimmed(rest.substr(0, equals)));
    parameter.name = NormalizedName(parameter.given);
    rest = Trimmed(rest.substr(equals + 1));
    if (rest.empty()) {
      scan.end = TzTextScan::End::kAfterEquals;
      return scan;
    }
    const char delimiter = rest.front();
    rest.remove_prefix(1);
    for (;;) {
      const size_t used = ReadPiece(rest, delimiter, parameter.value);
      if (used == std::string_view::npos) {
        scan.end = TzTextScan::End::kInValue;
        return scan;
      }
      rest = Trimmed(rest.substr(used));
      // After '+', anything up to the next delimiter is skipped and another piece is read. If no
      // delimiter follows the '+', the rest is dropped and the parameter still counts as complete.
      if (rest.empty() || rest.front() != '+') break;
      const size_t next = rest.find(delimiter, 1);
      if (next == std::string_view::npos) {
        rest = std::string_view();
        break;
      }
      rest.remove_prefix(next + 1);
    }
    if (!parameter.name.empty()) scan.parameters.push_back(std::move(parameter));
  }
}

std::string QuoteValue(std::string_view value) {
  std::string out = "|";
  for (char c : value) {
    out += c;
    if (c == '|') out += '|';
  }
  return out + "|";
}
