#include "base/unicode_table.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/text.hpp"

namespace velundra::unicode_table {
namespace {

struct Range {
  char32_t first;
  char32_t last;
};

// One code point whose lower-case form is not itself: `length` code points of kLowerText
// from `offset`.
struct Lower {
  char32_t cp;
  uint16_t offset;
  uint8_t length;
};

#include "unicode_table.inc"

template <size_t N>
bool in(const Range (&ranges)[N], char32_t cp) {
  const auto it = std::upper_bound(std::begin(ranges), std::end(ranges), cp,
                                   [](char32_t c, const Range& r) { return c < r.first; });
  return it != std::begin(ranges) && cp <= std::prev(it)->last;
}

const Lower* lower_of(char32_t cp) {
  const auto it = std::lower_bound(std::begin(kLower), std::end(kLower), cp,
                                   [](const Lower& l, char32_t c) { return l.cp < c; });
  return it != std::end(kLower) && it->cp == cp ? &*it : nullptr;
}

constexpr char32_t kCapitalSigma = 0x3A3;
constexpr char32_t kSmallSigma = 0x3C3;
constexpr char32_t kFinalSigma = 0x3C2;

// Final_Sigma: a cased letter, then any case-ignorable ones, before the sigma; and no
// cased letter after it past case-ignorable ones.
bool is_final_sigma(const std::vector<char32_t>& cps, size_t i) {
  bool casedBefore = false;
  for (size_t j = i; j-- > 0;) {
    if (is_case_ignorable(cps[j])) continue;
    casedBefore = is_cased(cps[j]);
    break;
  }
  if (!casedBefore) return false;
  for (size_t j = i + 1; j < cps.size(); ++j) {
    if (is_case_ignorable(cps[j])) continue;
    return !is_cased(cps[j]);
  }
  return true;
}

}  // namespace

bool is_white_space(char32_t cp) { return in(kWhiteSpace, cp); }
bool is_alphanumeric(char32_t cp) { return in(kAlphanumeric, cp); }
bool is_cased(char32_t cp) { return in(kCased, cp); }
bool is_case_ignorable(char32_t cp) { return in(kCaseIgnorable, cp); }

std::string to_lower(std::string_view s) {
  const std::vector<char32_t> cps = code_points(s);
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < cps.size(); ++i) {
    const char32_t cp = cps[i];
    if (cp == kCapitalSigma) {
      append_utf8(out, is_final_sigma(cps, i) ? kFinalSigma : kSmallSigma);
    } else if (const Lower* l = lower_of(cp)) {
      for (uint8_t k = 0; k < l->length; ++k) append_utf8(out, kLowerText[l->offset + k]);
    } else {
      append_utf8(out, cp);
    }
  }
  return out;
}

}  // namespace velundra::unicode_table
