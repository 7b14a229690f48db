// Domain to ASCII, as the URL Standard sets it up over UTS #46.
//
// An all-ASCII domain is only lower-cased: the Standard keeps such hosts as
// they are written, "xn--" labels included, whatever UTS #46 would say of
// them. Any other domain goes through UTS #46 ToASCII with CheckHyphens,
// UseSTD3ASCIIRules, Transitional_Processing, VerifyDnsLength and
// IgnoreInvalidPunycode false and CheckBidi and CheckJoiners true:
//  1. map every code point by the IDNA Mapping Table (idna_table.inc, made
//     from Unicode's data file by url/tools/make_idna_table.py): valid and
//     deviation code points stay, ignored ones go, mapped ones are replaced
//     and a disallowed one fails the domain;
//  2. normalize to NFC;
//  3. split into labels at "."; an "xn--" label must be ASCII and decode as
//     Punycode to a label that is not empty, not all ASCII, and passes the
//     validity criteria itself;
//  4. check every label against the validity criteria (NFC, no leading
//     "xn--", no "." inside, no leading combining mark, only valid or
//     deviation code points, the joiner rules), and the Bidi rule across
//     the domain;
//  5. encode each label that is not ASCII as "xn--" and Punycode.
// Any error fails the whole domain, as ToASCII does when errors are recorded.
//
// The mapping table and the character properties (unicode.h) are of one
// Unicode version.
#include <algorithm>
#include <iterator>
#include <vector>

#include "internal.h"
#include "punycode.h"
#include "text/utf8.h"
#include "unicode.h"

namespace url::detail {
namespace {

enum class IdnaStatus : std::uint8_t { Valid, Ignored, Mapped, Shifted, Deviation, Disallowed };

// Code points from `first` up to the next range's first share a status. A
// Mapped range maps each of them to kIdnaMappings[offset, offset + length);
// a Shifted one maps first + k to kIdnaMappings[offset] + k.
struct IdnaRange {
  char32_t first;
  std::uint16_t offset;
  std::uint8_t length;
  IdnaStatus status;
};

#include "idna_table.inc"

const IdnaRange& range_of(char32_t c) {
  auto it = std::upper_bound(std::begin(kIdnaRanges), std::end(kIdnaRanges), c,
                             [](char32_t v, const IdnaRange& r) { return v < r.first; });
  return *(it - 1);  // the table starts at U+0000
}

IdnaStatus status_of(char32_t c) { return range_of(c).status; }

constexpr int kVirama = 9;  // the canonical combining class of a virama

bool is_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

bool is_ascii(std::u32string_view s) {
  for (char32_t c : s)
    if (c >= 0x80) return false;
  return true;
}

bool starts_with_xn(std::u32string_view s) {
  return s.size() >= 4 && s[0] == 'x' && s[1] == 'n' && s[2] == '-' && s[3] == '-';
}

std::string to_utf8(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) text::append_utf8(out, c);
  return out;
}

// Step 1. None when a code point is disallowed.
std::optional<std::u32string> map_code_points(std::string_view domain) {
  std::u32string out;
  out.reserve(domain.size());
  for (char32_t c : utf8_to_code_points(domain)) {
    const IdnaRange& r = range_of(c);
    switch (r.status) {
      case IdnaStatus::Valid:
      case IdnaStatus::Deviation:  // kept: processing is not transitional
        out.push_back(c);
        break;
      case IdnaStatus::Ignored:
        break;
      case IdnaStatus::Mapped:
        out.append(kIdnaMappings + r.offset, r.length);
        break;
      case IdnaStatus::Shifted:
        out.push_back(kIdnaMappings[r.offset] + (c - r.first));
        break;
      case IdnaStatus::Disallowed:
        return std::nullopt;
    }
  }
  return out;
}

// RFC 5892, Appendix A.1 and A.2: a zero width non-joiner follows a virama
// or sits inside a joining context; a zero width joiner follows a virama.
bool passes_joiner_rules(std::u32string_view label) {
  for (std::size_t i = 0; i < label.size(); ++i) {
    if (label[i] != 0x200C && label[i] != 0x200D) continue;
    if (i > 0 && combining_class(label[i - 1]) == kVirama) continue;
    if (label[i] == 0x200D) return false;
    // (Joining_Type:{L,D})(Joining_Type:T)* ZWNJ (Joining_Type:T)*(Joining_Type:{R,D})
    std::size_t before = i;
    while (before > 0 && joining_type(label[before - 1]) == JoiningType::T) --before;
    if (before == 0) return false;
    JoiningType left = joining_type(label[before - 1]);
    if (left != JoiningType::L && left != JoiningType::D) return false;
    std::size_t after = i + 1;
    while (after < label.size() && joining_type(label[after]) == JoiningType::T) ++after;
    if (after == label.size()) return false;
    JoiningType right = joining_type(label[after]);
    if (right != JoiningType::R && right != JoiningType::D) return false;
  }
  return true;
}

// The validity criteria of UTS #46, section 4.1, with the flags above (the
// Bidi rule is checked across the domain afterwards).
bool is_valid_label(std::u32string_view label, bool from_punycode) {
  if (label.empty()) return true;
  // Labels that did not come from Punycode were normalized with the rest.
  if (from_punycode && to_nfc(label) != label) return false;
  if (starts_with_xn(label)) return false;
  if (from_punycode && label.find(U'.') != std::u32string_view::npos) return false;
  if (is_mark(label[0])) return false;
  for (char32_t c : label) {
    IdnaStatus s = status_of(c);
    if (s != IdnaStatus::Valid && s != IdnaStatus::Deviation) return false;
  }
  return passes_joiner_rules(label);
}

// Step 3 for one label; none when it fails.
std::optional<std::u32string> convert_label(std::u32string label) {
  if (!starts_with_xn(label)) {
    if (!is_valid_label(label, false)) return std::nullopt;
    return label;
  }
  if (!is_ascii(label)) return std::nullopt;
  std::string ascii(label.begin() + 4, label.end());
  auto decoded = punycode_decode(ascii);
  if (!decoded || decoded->empty()) return std::nullopt;
  std::u32string ulabel(decoded->begin(), decoded->end());
  if (is_ascii(ulabel) || !is_valid_label(ulabel, true)) return std::nullopt;
  return ulabel;
}

// Encodes U-labels joined by "." into A-labels where needed.
std::optional<std::string> encode_labels(const std::u32string& text) {
  std::string out;
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t dot = text.find(U'.', start);
    if (dot == std::u32string::npos) dot = text.size();
    std::u32string_view label = std::u32string_view(text).substr(start, dot - start);
    if (start > 0) out.push_back('.');
    if (is_ascii(label)) {
      out += to_utf8(label);
    } else {
      auto encoded = punycode_encode(std::vector<char32_t>(label.begin(), label.end()));
      if (!encoded) return std::nullopt;
      out += "xn--";
      out += *encoded;
    }
    start = dot + 1;
  }
  return out;
}

bool is_ldh_label(std::u32string_view label) {
  for (char32_t c : label)
    if (!(c < 0x80 && (is_ascii_alpha(static_cast<unsigned char>(c)) || is_ascii_digit(static_cast<unsigned char>(c)) ||
                       c == '-')))
      return false;
  return true;
}

// One label against the six conditions of RFC 5893, section 2.
bool label_passes_bidi_rule(std::u32string_view label) {
  using B = BidiClass;
  std::vector<B> bc;
  bc.reserve(label.size());
  for (char32_t c : label) bc.push_back(bidi_class(c));
  std::size_t last = bc.size();
  while (last > 0 && bc[last - 1] == B::NSM) --last;
  if (last == 0) return false;
  const B end = bc[last - 1];
  if (bc[0] == B::R || bc[0] == B::AL) {
    bool en = false, an = false;
    for (B b : bc) {
      switch (b) {
        case B::R: case B::AL: case B::ES: case B::CS: case B::ET: case B::ON: case B::BN: case B::NSM: break;
        case B::EN: en = true; break;
        case B::AN: an = true; break;
        default: return false;
      }
    }
    return !(en && an) && (end == B::R || end == B::AL || end == B::EN || end == B::AN);
  }
  if (bc[0] == B::L) {
    for (B b : bc) {
      switch (b) {
        case B::L: case B::EN: case B::ES: case B::CS: case B::ET: case B::ON: case B::BN: case B::NSM: break;
        default: return false;
      }
    }
    return end == B::L || end == B::EN;
  }
  return false;
}

// The Bidi rule across the domain: once any label holds right-to-left text
// (R, AL or AN), every label must pass it. The one exception: an LDH label
// that starts with a digit but comes before every right-to-left label
// ("1.\u05D0"), which RFC 5893 notes is harmless; the label must still end
// in a letter or digit.
bool passes_bidi_rule(const std::u32string& text) {
  auto is_rtl = [](char32_t c) {
    BidiClass bc = bidi_class(c);
    return bc == BidiClass::R || bc == BidiClass::AL || bc == BidiClass::AN;
  };
  bool bidi_domain = false;
  for (char32_t c : text)
    if (c >= 0x80 && is_rtl(c)) bidi_domain = true;
  if (!bidi_domain) return true;
  bool after_rtl = false;
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t dot = text.find(U'.', start);
    if (dot == std::u32string::npos) dot = text.size();
    std::u32string_view label = std::u32string_view(text).substr(start, dot - start);
    if (!label.empty()) {
      if (!after_rtl && is_ldh_label(label) && is_ascii_digit(static_cast<unsigned char>(label[0]))) {
        if (label.back() == '-') return false;
      } else if (!label_passes_bidi_rule(label)) {
        return false;
      }
      for (char32_t c : label)
        if (c >= 0x80 && is_rtl(c)) after_rtl = true;
    }
    start = dot + 1;
  }
  return true;
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  if (is_ascii(domain)) {
    std::string out;
    out.reserve(domain.size());
    for (char c : domain) out.push_back(static_cast<char>(to_lower(static_cast<unsigned char>(c))));
    return out;
  }
  auto mapped = map_code_points(domain);
  if (!mapped) return std::nullopt;
  std::u32string text = to_nfc(*mapped);

  std::u32string labels;
  labels.reserve(text.size());
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t dot = text.find(U'.', start);
    if (dot == std::u32string::npos) dot = text.size();
    auto label = convert_label(text.substr(start, dot - start));
    if (!label) return std::nullopt;
    if (start > 0) labels.push_back('.');
    labels += *label;
    start = dot + 1;
  }
  if (!passes_bidi_rule(labels)) return std::nullopt;
  return encode_labels(labels);
}

}  // namespace url::detail
