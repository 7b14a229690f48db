// Domain to ASCII: UTS #46 ToASCII with the Standard's settings
// (CheckHyphens, UseSTD3ASCIIRules, Transitional_Processing and
// VerifyDnsLength false; CheckBidi and CheckJoiners true), through libidn2.
//
// libidn2's UTS #46 mode is stricter than these settings in a few ways, which
// are undone here where that can be done safely:
//  - Every label is checked for hyphens (leading, trailing, "--" in the
//    third and fourth place) and for DNS lengths. Labels of pure ASCII
//    without "xn--" need nothing beyond lower-casing, so they never reach
//    libidn2; the domain goes to libidn2 one dot-separated piece at a time.
//  - A piece that fails on hyphens is retried with its hyphens replaced by a
//    stand-in such as "+", which libidn2 treats the same in every other
//    check (a Bidi class the rules treat alike, no composition, no joining),
//    and the hyphens are put back into the resulting U-labels before they
//    are encoded again.
//  - Non-transitional processing also refuses symbols that IDNA2008 leaves
//    out (such as U+2603) although UTS #46 allows them. Transitional
//    processing does not, and it gives the same result as non-transitional
//    processing whenever the piece holds none of the four deviation
//    characters, so a piece without them is retried that way.
//  - Labels too long for DNS are refused; they are mapped in parts. (Labels
//    of more than kMaxPunycodeLabel code points fail: Punycode is quadratic
//    and one crafted address must not stall the caller.)
//  - The Bidi rule is checked per label only; it is checked here across the
//    whole domain, with libunistring's Bidi classes.
//  - Its A-label round trip check refuses "+" in labels; the round trip is
//    checked here instead.
#include <idn2.h>
#include <unictype.h>

#include "internal.h"
#include "punycode.h"

namespace url::detail {
namespace {

bool starts_with_xn(std::string_view s) {
  return s.size() >= 4 && to_lower(static_cast<unsigned char>(s[0])) == 'x' &&
         to_lower(static_cast<unsigned char>(s[1])) == 'n' && s[2] == '-' && s[3] == '-';
}

bool is_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// Whether any label (ASCII dot-separated) needs IDNA processing at all.
bool needs_idna(std::string_view domain) {
  if (!is_ascii(domain)) return true;
  for (std::size_t start = 0; start <= domain.size();) {
    std::size_t dot = domain.find('.', start);
    if (dot == std::string_view::npos) dot = domain.size();
    if (starts_with_xn(domain.substr(start, dot - start))) return true;
    start = dot + 1;
  }
  return false;
}

bool is_deviation(char32_t c) { return c == 0xDF || c == 0x3C2 || c == 0x200C || c == 0x200D; }

// The next label separator from `from`: "." or one of the three full stops
// that map to it (U+3002, U+FF0E, U+FF61). Gives domain.size() when none.
std::size_t find_dot(std::string_view domain, std::size_t from, std::size_t* length) {
  for (std::size_t i = from; i < domain.size(); ++i) {
    if (domain[i] == '.') {
      *length = 1;
      return i;
    }
    std::string_view rest = domain.substr(i);
    if (rest.starts_with("\xE3\x80\x82") || rest.starts_with("\xEF\xBC\x8E") ||
        rest.starts_with("\xEF\xBD\xA1")) {
      *length = 3;
      return i;
    }
  }
  *length = 1;
  return domain.size();
}

struct Lookup {
  int rc = IDN2_OK;
  std::string out;
};

Lookup lookup(const std::string& in, int flags) {
  char* out = nullptr;
  Lookup r;
  r.rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(in.c_str()), reinterpret_cast<uint8_t**>(&out),
                        flags | IDN2_NO_ALABEL_ROUNDTRIP);
  if (r.rc == IDN2_OK && out) r.out = out;
  idn2_free(out);
  return r;
}

bool is_length_error(int rc) {
  return rc == IDN2_TOO_BIG_LABEL || rc == IDN2_TOO_BIG_DOMAIN || rc == IDN2_PUNYCODE_BIG_OUTPUT;
}

bool starts_with_xn(const std::u32string& s) {
  return s.size() >= 4 && s[0] == 'x' && s[1] == 'n' && s[2] == '-' && s[3] == '-';
}

std::u32string to_u32(std::string_view s) {
  auto v = utf8_to_code_points(s);
  return std::u32string(v.begin(), v.end());
}

std::string to_utf8(const std::u32string& s) {
  std::string out;
  for (char32_t c : s) append_utf8(out, c);
  return out;
}

std::optional<std::u32string> map_piece(std::string_view piece, bool verify_alabels, int depth);

// An A-label is valid when it is canonical Punycode of a U-label that UTS #46
// processing leaves unchanged and accepts. Gives that U-label.
std::optional<std::u32string> decode_alabel(std::string_view label, int depth) {
  auto cps = punycode_decode(label.substr(4));
  if (!cps || cps->empty()) return std::nullopt;
  auto again = punycode_encode(*cps);
  if (!again || *again != label.substr(4)) return std::nullopt;
  std::u32string ulabel(cps->begin(), cps->end());
  bool ascii = true;
  for (char32_t c : ulabel) ascii = ascii && c < 0x80;
  if (ascii || starts_with_xn(ulabel)) return std::nullopt;
  auto mapped = map_piece(to_utf8(ulabel), false, depth + 1);
  if (!mapped || *mapped != ulabel) return std::nullopt;
  return ulabel;
}

// Long labels are split before ASCII characters (which never compose with
// what precedes them) and each part mapped alone. Bidi is checked on the
// whole domain afterwards; labels with joiners are not split.
std::optional<std::u32string> map_in_parts(std::string_view piece, int depth) {
  std::u32string cps = to_u32(piece);
  if (cps.size() > kMaxPunycodeLabel) return std::nullopt;
  for (char32_t c : cps)
    if (c == 0x200C || c == 0x200D) return std::nullopt;
  std::u32string out;
  std::size_t begin = 0, parts = 0;
  for (std::size_t i = 1; i <= cps.size(); ++i) {
    if (i < cps.size() && cps[i] >= 0x80) continue;
    std::u32string part = cps.substr(begin, i - begin);
    begin = i;
    ++parts;
    bool ascii = true;
    for (char32_t c : part) ascii = ascii && c < 0x80;
    if (ascii) {
      for (char32_t c : part) out.push_back(to_lower(static_cast<unsigned char>(c)));
      continue;
    }
    if (parts == 1 && begin == cps.size()) return std::nullopt;  // nothing to split
    auto mapped = map_piece(to_utf8(part), true, depth + 1);
    if (!mapped) return std::nullopt;
    out += *mapped;
  }
  return out;
}

// Replaces "-" and the two characters that map to it (U+FE63 small and
// U+FF0D full-width hyphen-minus) by the stand-in.
std::string swap_hyphens(std::string_view in, char stand_in, std::size_t* count) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    std::string_view rest = in.substr(i);
    if (in[i] == '-') {
      out.push_back(stand_in);
      ++*count;
    } else if (rest.starts_with("\xEF\xB9\xA3") || rest.starts_with("\xEF\xBC\x8D")) {
      out.push_back(stand_in);
      ++*count;
      i += 2;
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

// One run of libidn2 over a piece, with its hyphens replaced by `stand_in`
// unless that is 0. Sets *clash when a stand-in turned up that was not one of
// ours (a character that maps to it), so another stand-in can be tried.
std::optional<std::u32string> map_once(std::string_view piece, char stand_in, bool verify_alabels, int depth,
                                       bool* clash) {
  std::size_t hyphens = 0;
  std::string in = stand_in ? swap_hyphens(piece, stand_in, &hyphens) : std::string(piece);
  Lookup r = lookup(in, IDN2_NONTRANSITIONAL);
  bool transitional = false;
  if (r.rc == IDN2_DISALLOWED) {
    bool eligible = true;
    for (char32_t c : utf8_to_code_points(in)) eligible = eligible && !is_deviation(c);
    if (eligible) {
      transitional = true;
      r = lookup(in, IDN2_TRANSITIONAL);
    }
  }
  if (is_length_error(r.rc)) return map_in_parts(piece, depth);
  if (r.rc != IDN2_OK) return std::nullopt;

  std::u32string out;
  std::size_t restored = 0;
  std::string_view all = r.out;
  for (std::size_t start = 0; start <= all.size();) {
    std::size_t dot = all.find('.', start);
    if (dot == std::string_view::npos) dot = all.size();
    std::string_view label = all.substr(start, dot - start);
    if (start > 0) out.push_back('.');
    std::u32string ulabel;
    if (starts_with_xn(label)) {
      // libidn2 passes A-labels of the input through unchecked (the round
      // trip check it would do refuses "+"), so they are checked here. With
      // hyphens swapped, every A-label here is one libidn2 made.
      if (verify_alabels && !stand_in && !decode_alabel(label, depth)) return std::nullopt;
      auto cps = punycode_decode(label.substr(4));
      if (!cps || cps->empty()) return std::nullopt;
      ulabel.assign(cps->begin(), cps->end());
    } else {
      ulabel = to_u32(label);
    }
    for (char32_t& c : ulabel) {
      if (transitional && is_deviation(c)) return std::nullopt;
      if (stand_in && c == static_cast<char32_t>(stand_in)) {
        c = '-';
        ++restored;
      }
    }
    if (stand_in && starts_with_xn(ulabel)) {
      // An A-label that was hidden from libidn2 while its hyphens were
      // swapped: check it now, and go on with its U-label (so that the Bidi
      // check sees it).
      bool ascii = true;
      for (char32_t c : ulabel) ascii = ascii && c < 0x80;
      if (!ascii) return std::nullopt;
      auto decoded = decode_alabel(to_utf8(ulabel), depth);
      if (!decoded) return std::nullopt;
      ulabel = std::move(*decoded);
    }
    out += ulabel;
    start = dot + 1;
  }
  if (stand_in && restored != hyphens) {
    *clash = true;
    return std::nullopt;
  }
  return out;
}

// Maps and checks one piece (text between ASCII dots, which may still map to
// several labels) with libidn2 and the work-arounds above. Gives the
// U-labels joined by ".".
std::optional<std::u32string> map_piece(std::string_view piece, bool verify_alabels, int depth) {
  if (depth > 4) return std::nullopt;
  Lookup r = lookup(std::string(piece), IDN2_NONTRANSITIONAL);
  if (r.rc != IDN2_2HYPHEN && r.rc != IDN2_HYPHEN_STARTEND) {
    bool clash = false;
    return map_once(piece, 0, verify_alabels, depth, &clash);
  }
  // Stand-ins for the hyphen: "+" has its Bidi class (ES); the others are
  // ON, which every Bidi rule treats like ES. None of them composes.
  for (char stand_in : {'+', '_', '~', '!', '*', '&', '\''}) {
    if (piece.find(stand_in) != std::string_view::npos) continue;
    bool clash = false;
    auto mapped = map_once(piece, stand_in, verify_alabels, depth, &clash);
    if (!clash) return mapped;
  }
  return std::nullopt;
}

// Encodes U-labels joined by "." into A-labels where needed.
std::optional<std::string> encode_labels(const std::u32string& text) {
  std::string out;
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t dot = text.find(U'.', start);
    if (dot == std::u32string::npos) dot = text.size();
    std::u32string label = text.substr(start, dot - start);
    if (start > 0) out.push_back('.');
    bool ascii = true;
    for (char32_t c : label) ascii = ascii && c < 0x80;
    // Every A-label has been decoded by now: a label that still reads as
    // one cannot be encoded as itself.
    if (starts_with_xn(label)) return std::nullopt;
    if (ascii) {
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
  std::vector<int> bc;
  bc.reserve(label.size());
  for (char32_t c : label) bc.push_back(uc_bidi_class(c));
  std::size_t last = bc.size();
  while (last > 0 && bc[last - 1] == UC_BIDI_NSM) --last;
  if (last == 0) return false;
  const int end = bc[last - 1];
  if (bc[0] == UC_BIDI_R || bc[0] == UC_BIDI_AL) {
    bool en = false, an = false;
    for (int b : bc) {
      switch (b) {
        case UC_BIDI_R: case UC_BIDI_AL: case UC_BIDI_ES: case UC_BIDI_CS: case UC_BIDI_ET:
        case UC_BIDI_ON: case UC_BIDI_BN: case UC_BIDI_NSM: break;
        case UC_BIDI_EN: en = true; break;
        case UC_BIDI_AN: an = true; break;
        default: return false;
      }
    }
    return !(en && an) && (end == UC_BIDI_R || end == UC_BIDI_AL || end == UC_BIDI_EN || end == UC_BIDI_AN);
  }
  if (bc[0] == UC_BIDI_L) {
    for (int b : bc) {
      switch (b) {
        case UC_BIDI_L: case UC_BIDI_EN: case UC_BIDI_ES: case UC_BIDI_CS: case UC_BIDI_ET:
        case UC_BIDI_ON: case UC_BIDI_BN: case UC_BIDI_NSM: break;
        default: return false;
      }
    }
    return end == UC_BIDI_L || end == UC_BIDI_EN;
  }
  return false;
}

// The Bidi rule across the domain: once any label holds right-to-left text
// (R, AL or AN), every label must pass it. The one exception is the one the
// URL Standard's own data makes ("1.\u064A" is a domain): an LDH label that
// starts with a digit but comes before every right-to-left label, which
// RFC 5893 notes is harmless; the label must still end in a letter or digit.
bool passes_bidi_rule(const std::u32string& text) {
  auto is_rtl = [](int bc) { return bc == UC_BIDI_R || bc == UC_BIDI_AL || bc == UC_BIDI_AN; };
  bool bidi_domain = false;
  for (char32_t c : text)
    if (c >= 0x80 && is_rtl(uc_bidi_class(c))) bidi_domain = true;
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
        if (c >= 0x80 && is_rtl(uc_bidi_class(c))) after_rtl = true;
    }
    start = dot + 1;
  }
  return true;
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  // U+0000 is a forbidden domain code point that mapping keeps; it would cut
  // the text short for libidn2.
  if (domain.find('\0') != std::string_view::npos) return std::nullopt;
  if (!needs_idna(domain)) {
    // Pure ASCII without A-labels: UTS #46 only lower-cases it.
    std::string out;
    out.reserve(domain.size());
    for (char c : domain) out.push_back(static_cast<char>(to_lower(static_cast<unsigned char>(c))));
    return out;
  }
  // Map and check piece by piece into U-labels, check Bidi across the
  // whole domain, then encode.
  std::u32string text;
  for (std::size_t start = 0; start <= domain.size();) {
    std::size_t dot_length = 1;
    std::size_t dot = find_dot(domain, start, &dot_length);
    std::string_view piece = domain.substr(start, dot - start);
    if (start > 0) text.push_back('.');
    if (is_ascii(piece) && !starts_with_xn(piece)) {
      for (char c : piece) text.push_back(to_lower(static_cast<unsigned char>(c)));
    } else if (is_ascii(piece)) {
      std::string label;
      for (char c : piece) label.push_back(static_cast<char>(to_lower(static_cast<unsigned char>(c))));
      auto ulabel = decode_alabel(label, 0);
      if (!ulabel) return std::nullopt;
      text += *ulabel;
    } else {
      auto mapped = map_piece(piece, true, 0);
      if (!mapped) return std::nullopt;
      text += *mapped;
    }
    start = dot + dot_length;
  }
  if (!passes_bidi_rule(text)) return std::nullopt;
  return encode_labels(text);
}

}  // namespace url::detail
