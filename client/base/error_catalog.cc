// The catalogue of codes, names and messages, in one table made from the lists of
// error_catalog.h.
#include "base/error_catalog.h"

#include <algorithm>
#include <array>

namespace {

// Each X-macro entry becomes one table row holding its class, number, stringified name and
// message; the table-only OBJECT codes reuse the OBJECT row so they share that class.
#define TZ_REQUEST_ENTRY(name, number, message) \
  TzErrorEntry{TzErrorClass::kRequest, number, #name, message},
#define TZ_OBJECT_ENTRY(name, number, message) \
  TzErrorEntry{TzErrorClass::kObject, number, #name, message},
#define TZ_TABLE_ENTRY(name, number, message) \
  TzErrorEntry{TzErrorClass::kTable, number, #name, message},

// Rows follow list order, where the table-only OBJECT codes (116 to 142) come after OBJECT 145, so
// the table is not yet sorted.
constexpr auto kUnsorted = std::to_array<TzErrorEntry>({TZ_REQUEST_CODES(TZ_REQUEST_ENTRY)      //
                                                        TZ_OBJECT_CODES(TZ_OBJECT_ENTRY)        //
                                                        TZ_TABLE_OBJECT_CODES(TZ_OBJECT_ENTRY)  //
                                                        TZ_TABLE_STATUS_CODES(TZ_TABLE_ENTRY)});

#undef TZ_REQUEST_ENTRY
#undef TZ_OBJECT_ENTRY
#undef TZ_TABLE_ENTRY

// Class decides first, then code; lower_bound in FindErrorEntry and the neighbour check in Unique
// both depend on this order.
constexpr bool Before(const TzErrorEntry& a, const TzErrorEntry& b) {
  return a.errorClass != b.errorClass ? a.errorClass < b.errorClass : a.code < b.code;
}

constexpr std::array<TzErrorEntry, kUnsorted.size()> Sorted() {
  std::array<TzErrorEntry, kUnsorted.size()> entries = kUnsorted;
  std::sort(entries.begin(), entries.end(), Before);
  return entries;
}

constexpr std::array<TzErrorEntry, kUnsorted.size()> kCatalog = Sorted();

// No class lists a code twice.
constexpr bool Unique() {
  // After sorting, duplicates are adjacent, so comparing each row with its predecessor finds every
  // one at compile time.
  for (size_t i = 1; i < kCatalog.size(); ++i) {
    if (kCatalog[i].errorClass == kCatalog[i - 1].errorClass &&
        kCatalog[i].code == kCatalog[i - 1].code) {
      return false;
    }
  }
  return true;
}
static_assert(Unique(), "a code is listed twice in its class");

}  // namespace

std::span<const TzErrorEntry> ErrorCatalog() { return kCatalog; }

const TzErrorEntry* FindErrorEntry(TzErrorClass errorClass, int code) {
  // Name and message stay empty because Before compares only class and code.
  const TzErrorEntry key{errorClass, code, {}, {}};
  const auto* found = std::lower_bound(kCatalog.begin(), kCatalog.end(), key, Before);
  // Lower_bound returns the first row not before the key; for OBJECT 146 that is the first kTable
  // row, whose class differs, so the result is null.
  if (found == kCatalog.end() || found->errorClass != errorClass || found->code != code) {
    return nullptr;
  }
  return found;
}

std::string_view ErrorMessage(TzErrorClass errorClass, int code) {
  const TzErrorEntry* entry = FindErrorEntry(errorClass, code);
  return entry != nullptr ? entry->message : std::string_view();
}
