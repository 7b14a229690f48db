// Character properties by binary search over sorted ranges, and NFC:
// canonical decomposition (Hangul syllables by arithmetic), canonical
// ordering, then canonical composition.
#include "unicode.h"

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

namespace url::detail {
namespace {

struct ValueRange {
  char32_t first, last;
  std::uint8_t value;
};

struct Decomposition {
  char32_t code_point, first, second;  // second is 0 for a singleton
};

struct Composition {
  char32_t first, second, composite;
};

#include "unicode_props.inc"

template <std::size_t N>
std::uint8_t value_of(const ValueRange (&table)[N], char32_t c, std::uint8_t fallback) {
  auto it = std::upper_bound(std::begin(table), std::end(table), c,
                             [](char32_t v, const ValueRange& r) { return v < r.first; });
  if (it == std::begin(table)) return fallback;
  --it;
  return c <= it->last ? it->value : fallback;
}

// Hangul syllables.
constexpr char32_t kSBase = 0xAC00, kLBase = 0x1100, kVBase = 0x1161, kTBase = 0x11A7;
constexpr char32_t kLCount = 19, kVCount = 21, kTCount = 28, kNCount = kVCount * kTCount,
                   kSCount = kLCount * kNCount;

void decompose(char32_t c, std::u32string& out) {
  if (c >= kSBase && c < kSBase + kSCount) {
    char32_t s = c - kSBase;
    out.push_back(kLBase + s / kNCount);
    out.push_back(kVBase + (s % kNCount) / kTCount);
    if (s % kTCount != 0) out.push_back(kTBase + s % kTCount);
    return;
  }
  auto it = std::lower_bound(std::begin(kDecompositions), std::end(kDecompositions), c,
                             [](const Decomposition& d, char32_t v) { return d.code_point < v; });
  if (it == std::end(kDecompositions) || it->code_point != c) {
    out.push_back(c);
    return;
  }
  decompose(it->first, out);  // decompositions nest a few levels at most
  if (it->second) decompose(it->second, out);
}

// The primary composite of a pair, or 0.
char32_t compose(char32_t a, char32_t b) {
  if (a >= kLBase && a < kLBase + kLCount && b >= kVBase && b < kVBase + kVCount)
    return kSBase + ((a - kLBase) * kVCount + (b - kVBase)) * kTCount;
  if (a >= kSBase && a < kSBase + kSCount && (a - kSBase) % kTCount == 0 && b > kTBase && b < kTBase + kTCount)
    return a + (b - kTBase);
  auto it = std::lower_bound(std::begin(kCompositions), std::end(kCompositions), std::pair(a, b),
                             [](const Composition& c, const std::pair<char32_t, char32_t>& v) {
                               return c.first < v.first || (c.first == v.first && c.second < v.second);
                             });
  if (it == std::end(kCompositions) || it->first != a || it->second != b) return 0;
  return it->composite;
}

}  // namespace

int combining_class(char32_t c) { return value_of(kCombiningClasses, c, 0); }

bool is_mark(char32_t c) { return value_of(kMarks, c, 0) != 0; }

BidiClass bidi_class(char32_t c) {
  return static_cast<BidiClass>(value_of(kBidiClasses, c, static_cast<std::uint8_t>(BidiClass::L)));
}

JoiningType joining_type(char32_t c) {
  return static_cast<JoiningType>(value_of(kJoiningTypes, c, static_cast<std::uint8_t>(JoiningType::U)));
}

std::u32string to_nfc(std::u32string_view s) {
  std::u32string d;
  d.reserve(s.size());
  for (char32_t c : s) decompose(c, d);

  // Canonical ordering: each run of non-starters sorted by class, stably
  // (a run can be as long as the input: no sort that is quadratic).
  std::vector<std::pair<int, char32_t>> marked(d.size());
  for (std::size_t i = 0; i < d.size(); ++i) marked[i] = {combining_class(d[i]), d[i]};
  for (std::size_t i = 0; i < marked.size();) {
    if (marked[i].first == 0) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < marked.size() && marked[end].first != 0) ++end;
    std::stable_sort(marked.begin() + static_cast<std::ptrdiff_t>(i), marked.begin() + static_cast<std::ptrdiff_t>(end),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    i = end;
  }
  std::vector<int> classes(d.size());
  for (std::size_t i = 0; i < d.size(); ++i) {
    classes[i] = marked[i].first;
    d[i] = marked[i].second;
  }

  // Canonical composition: a character joins the last starter unless a
  // character between them is blocking it (a starter, or a class not below
  // its own).
  std::u32string out;
  out.reserve(d.size());
  std::size_t starter = std::u32string::npos;
  int last_class = -1;
  for (std::size_t i = 0; i < d.size(); ++i) {
    const char32_t c = d[i];
    const int cc = classes[i];
    if (starter != std::u32string::npos) {
      bool blocked = last_class != -1 && (last_class == 0 || last_class >= cc);
      if (!blocked) {
        if (char32_t composite = compose(out[starter], c)) {
          out[starter] = composite;
          continue;
        }
      }
    }
    if (cc == 0) {
      starter = out.size();
      last_class = -1;
    } else {
      last_class = cc;
    }
    out.push_back(c);
  }
  return out;
}

}  // namespace url::detail
