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
//  - A piece that fails only on hyphens is retried with its hyphens replaced
//    by "+", which libidn2 treats the same in every other check (same Bidi
//    class, no composition, no joining), and the hyphens are put back into
//    the resulting U-labels before they are encoded again.
//  - Non-transitional processing also refuses symbols that IDNA2008 leaves
//    out (such as U+2603) although UTS #46 allows them. Transitional
//    processing does not, and it gives the same result as non-transitional
//    processing whenever the piece holds none of the four deviation
//    characters; it also skips the Bidi check, so the retry is refused for
//    pieces with right-to-left text.
//  - Its A-label round trip check refuses "+" in labels; the round trip is
//    checked here instead.
#include <idn2.h>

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

// Blocks of right-to-left scripts (Hebrew, Arabic, Syriac, Thaana, NKo, ...).
bool is_rtl_block(char32_t c) {
  return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF) ||
         (c >= 0x10800 && c <= 0x10FFF) || (c >= 0x1E800 && c <= 0x1EFFF);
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
// processing leaves unchanged and accepts.
bool is_valid_alabel(std::string_view label, int depth) {
  auto cps = punycode_decode(label.substr(4));
  if (!cps || cps->empty()) return false;
  auto again = punycode_encode(*cps);
  if (!again || *again != label.substr(4)) return false;
  std::u32string ulabel(cps->begin(), cps->end());
  bool ascii = true;
  for (char32_t c : ulabel) ascii = ascii && c < 0x80;
  if (ascii || starts_with_xn(ulabel)) return false;
  auto mapped = map_piece(to_utf8(ulabel), false, depth + 1);
  return mapped && *mapped == ulabel;
}

// Long labels are split before ASCII characters (which never compose with
// what precedes them) and each part mapped alone. Only done where no check
// looks across the label: no right-to-left text (Bidi) and no joiners.
std::optional<std::u32string> map_in_parts(std::string_view piece, int depth) {
  std::u32string cps = to_u32(piece);
  for (char32_t c : cps)
    if (is_rtl_block(c) || c == 0x200C || c == 0x200D) return std::nullopt;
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

// Maps and checks one piece (text between ASCII dots, which may still map to
// several labels) with libidn2 and the work-arounds above. Gives the
// U-labels joined by ".".
std::optional<std::u32string> map_piece(std::string_view piece, bool verify_alabels, int depth) {
  if (depth > 4) return std::nullopt;
  std::string in(piece);
  Lookup r = lookup(in, IDN2_NONTRANSITIONAL);
  if (is_length_error(r.rc)) return map_in_parts(piece, depth);

  bool hyphens_swapped = false;
  std::size_t hyphens = 0;
  if ((r.rc == IDN2_2HYPHEN || r.rc == IDN2_HYPHEN_STARTEND) && in.find('+') == std::string::npos) {
    for (char& c : in)
      if (c == '-') {
        c = '+';
        ++hyphens;
      }
    hyphens_swapped = true;
    r = lookup(in, IDN2_NONTRANSITIONAL);
    if (is_length_error(r.rc)) return map_in_parts(piece, depth);
  }

  bool transitional = false;
  if (r.rc == IDN2_DISALLOWED) {
    bool eligible = true;
    for (char32_t c : utf8_to_code_points(in)) eligible = eligible && !is_deviation(c) && !is_rtl_block(c);
    if (eligible) {
      transitional = true;
      r = lookup(in, IDN2_TRANSITIONAL);
      if (is_length_error(r.rc)) return map_in_parts(piece, depth);
    }
  }
  if (r.rc != IDN2_OK) return std::nullopt;

  std::u32string out;
  std::size_t pluses = 0;
  std::string_view all = r.out;
  for (std::size_t start = 0; start <= all.size();) {
    std::size_t dot = all.find('.', start);
    if (dot == std::string_view::npos) dot = all.size();
    std::string_view label = all.substr(start, dot - start);
    if (start > 0) out.push_back('.');
    std::u32string ulabel;
    if (starts_with_xn(label)) {
      // libidn2 passes A-labels of the input through unchecked (the round
      // trip check it would do refuses "+"), so they are checked here.
      if (verify_alabels && !hyphens_swapped && !is_valid_alabel(label, depth)) return std::nullopt;
      auto cps = punycode_decode(label.substr(4));
      if (!cps || cps->empty()) return std::nullopt;
      ulabel.assign(cps->begin(), cps->end());
    } else {
      ulabel = to_u32(label);
    }
    for (char32_t& c : ulabel) {
      if (transitional && (is_deviation(c) || is_rtl_block(c))) return std::nullopt;
      if (hyphens_swapped && c == '+') {
        c = '-';
        ++pluses;
      }
    }
    out += ulabel;
    start = dot + 1;
  }
  // Every "+" must be one of ours; a mapped character that became "+" would
  // otherwise turn into a hyphen.
  if (hyphens_swapped && pluses != hyphens) return std::nullopt;
  return out;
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
    if (ascii) {
      std::string text = to_utf8(label);
      // An A-label that was hidden from libidn2 while its hyphens were
      // swapped is checked now.
      if (starts_with_xn(std::string_view(text)) && !is_valid_alabel(text, 0)) return std::nullopt;
      out += text;
    } else {
      if (starts_with_xn(label)) return std::nullopt;
      auto encoded = punycode_encode(std::vector<char32_t>(label.begin(), label.end()));
      if (!encoded) return std::nullopt;
      out += "xn--";
      out += *encoded;
    }
    start = dot + 1;
  }
  return out;
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  std::string out;
  out.reserve(domain.size());
  if (!needs_idna(domain)) {
    // Pure ASCII without A-labels: UTS #46 only lower-cases it.
    for (char c : domain) out.push_back(static_cast<char>(to_lower(static_cast<unsigned char>(c))));
    return out;
  }
  for (std::size_t start = 0; start <= domain.size();) {
    std::size_t dot = domain.find('.', start);
    if (dot == std::string_view::npos) dot = domain.size();
    std::string_view piece = domain.substr(start, dot - start);
    if (start > 0) out.push_back('.');
    if (is_ascii(piece) && !starts_with_xn(piece)) {
      for (char c : piece) out.push_back(static_cast<char>(to_lower(static_cast<unsigned char>(c))));
    } else if (is_ascii(piece)) {
      std::string label;
      for (char c : piece) label.push_back(static_cast<char>(to_lower(static_cast<unsigned char>(c))));
      if (!is_valid_alabel(label, 0)) return std::nullopt;
      out += label;
    } else {
      auto mapped = map_piece(piece, true, 0);
      if (!mapped) return std::nullopt;
      auto ascii = encode_labels(*mapped);
      if (!ascii) return std::nullopt;
      out += *ascii;
    }
    start = dot + 1;
  }
  return out;
}

}  // namespace url::detail
