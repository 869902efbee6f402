// Reading command strings and connect strings the way the library's grammar does, for tzcmd's
// own needs: the names given (to warn about unknown connect-string keys, to complete parameter
// names) and whether the cursor is inside a value. Values are not substituted.
#ifndef TZCMD_COMMAND_TEXT_H_
#define TZCMD_COMMAND_TEXT_H_

#include <string>
#include <string_view>
#include <vector>

struct TzTextParameter {
  std::string name;   // blank-normalized and upper-cased
  std::string given;  // the name as written, trimmed
  std::string value;  // its pieces joined, doubled delimiters reduced
};

struct TzTextScan {
  std::vector<TzTextParameter> parameters;  // every parameter the text completes, in order
  // Where the text ends: among names (or before any), right after a name's '=', or inside a
  // value whose closing delimiter has not come yet.
  enum class End { kName, kAfterEquals, kInValue } end = End::kName;
};

TzTextScan ScanCommandText(std::string_view text);

// `value` as one parameter value between '|' delimiters, any '|' in it doubled.
std::string QuoteValue(std::string_view value);

// Blanks at both ends removed, runs of blanks and tabs made one blank, upper-cased.
std::string NormalizedName(std::string_view name);

#endif  // TZCMD_COMMAND_TEXT_H_
