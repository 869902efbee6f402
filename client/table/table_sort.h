// The sort shared by row sorting and cell line sorting, and the value comparator it uses.
// The order of equal elements is part of the observable result (callers rely on it), so the
// steps are fixed: median of three, the partition loop below, insertion sort of ranges of at
// most 31 elements and an explicit stack of pending ranges, the shorter part handled first.
#ifndef TZC_TABLE_TABLE_SORT_H_
#define TZC_TABLE_TABLE_SORT_H_

#include <cstddef>
#include <string_view>
#include <utility>

// -1, 0 or 1; positive when a sorts after b. Numeric: both read with TableTextToNumber.
// Text: CompareNoCase (lower-cased bytes, unsigned). Descending inverts the result.
int CompareValues(std::string_view a, std::string_view b, bool numeric, bool ascending);

// Sorts a[0..count-1] in place; cmp(x, y) > 0 means x sorts after y. T is copied only for the
// pivot; elements are otherwise exchanged. The scans are bounded by the range even for a
// comparator that is not a consistent order, so nothing is read outside the array.
template <typename T, typename Cmp>
void TableSort(T* a, size_t count, Cmp cmp) {
  if (count < 2) return;
  struct Range {
    ptrdiff_t lo, hi;
  };
  Range stack[64];  // the shorter part goes first, so at most log2(count) ranges wait
  int depth = 0;
  ptrdiff_t lo = 0;
  ptrdiff_t hi = static_cast<ptrdiff_t>(count) - 1;
  for (;;) {
    while (hi - lo > 30) {
      using std::swap;
      ptrdiff_t mid = lo + (hi - lo) / 2;
      if (cmp(a[lo], a[hi]) > 0) swap(a[lo], a[hi]);
      if (cmp(a[lo], a[mid]) > 0) swap(a[lo], a[mid]);
      if (cmp(a[mid], a[hi]) > 0) swap(a[mid], a[hi]);
      const T pivot = a[mid];
      ptrdiff_t i = lo;
      ptrdiff_t j = hi;
      for (;;) {
        ++i;
        while (i < hi && cmp(pivot, a[i]) > 0) ++i;
        --j;
        while (j > lo && cmp(a[j], pivot) > 0) --j;
        if (i >= j) break;
        swap(a[i], a[j]);
      }
      // Parts lo..j and j+1..hi.
      if (j - lo + 1 < hi - j) {
        stack[depth++] = {j + 1, hi};
        hi = j;
      } else {
        stack[depth++] = {lo, j};
        lo = j + 1;
      }
    }
    for (ptrdiff_t k = lo + 1; k <= hi; ++k) {
      if (cmp(a[k - 1], a[k]) > 0) {
        T moving = std::move(a[k]);
        ptrdiff_t m = k;
        while (m > lo && cmp(a[m - 1], moving) > 0) {
          a[m] = std::move(a[m - 1]);
          --m;
        }
        a[m] = std::move(moving);
      }
    }
    if (depth == 0) return;
    --depth;
    lo = stack[depth].lo;
    hi = stack[depth].hi;
  }
}

#endif  // TZC_TABLE_TABLE_SORT_H_
