// The text module: where a sequence is well-formed, how many U+FFFD a lossy
// reading writes, the Windows forms with and without lone surrogates, and
// the white-space trim.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "text/utf8.h"

namespace text {
namespace {

TEST(Utf8, DecodesOnlyWellFormedSequences) {
  struct Case {
    std::string bytes;
    std::optional<char32_t> value;  // none: ill-formed at the start
    std::optional<char32_t> with_surrogates;
  };
  const Case cases[] = {
      {"a", U'a', U'a'},
      {"\xC3\xA9x", 0xE9, 0xE9},
      {"\xE2\x82\xAC", 0x20AC, 0x20AC},
      {"\xF0\x9F\x93\xA1", 0x1F4E1, 0x1F4E1},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 0x10FFFF},
      {"", std::nullopt, std::nullopt},
      {"\x80", std::nullopt, std::nullopt},                  // a lone continuation byte
      {"\xC0\x80", std::nullopt, std::nullopt},              // overlong
      {"\xE0\x9F\xBF", std::nullopt, std::nullopt},          // overlong
      {"\xF0\x8F\xBF\xBF", std::nullopt, std::nullopt},      // overlong
      {"\xF4\x90\x80\x80", std::nullopt, std::nullopt},      // past U+10FFFF
      {"\xF5\x80\x80\x80", std::nullopt, std::nullopt},
      {"\xE2\x82", std::nullopt, std::nullopt},              // cut short
      {"\xE2\x28\xA1", std::nullopt, std::nullopt},
      {"\xED\xA0\x80", std::nullopt, 0xD800},                // a surrogate
      {"\xED\xBF\xBF", std::nullopt, 0xDFFF},
  };
  for (const auto& c : cases) {
    auto strict = decode_utf8(c.bytes);
    auto wtf8 = decode_utf8(c.bytes, Surrogates::allow);
    EXPECT_EQ(strict ? std::optional(strict->value) : std::nullopt, c.value) << c.bytes;
    EXPECT_EQ(wtf8 ? std::optional(wtf8->value) : std::nullopt, c.with_surrogates) << c.bytes;
    // Each case is one sequence (but for the trailing "x"), so the whole
    // text is UTF-8 exactly when its start is, or when it is empty.
    EXPECT_EQ(is_utf8(c.bytes), c.bytes.empty() || c.value.has_value()) << c.bytes;
  }
  EXPECT_FALSE(is_utf8("plain ascii then \xE2\x82"));
}

TEST(Utf8, LossyReadingReplacesEachMaximalIllFormedSubpart) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"\xD8\xAA\xF0\x9F\x93\xA1", "\xD8\xAA\xF0\x9F\x93\xA1"},
      {"a\xFF" "b", "a\uFFFDb"},
      {"\xE2\x82" "a", "\uFFFDa"},             // one for the cut-short sequence
      {"\xF0\x9F\x93", "\uFFFD"},
      {"\xC0\x80", "\uFFFD\uFFFD"},            // the lead byte alone is ill-formed
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},  // surrogates: byte by byte
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
  };
  for (const auto& [bytes, expected] : cases) EXPECT_EQ(utf8_lossy(bytes), expected) << bytes;
}

TEST(Utf8, Utf16BothWaysWithAndWithoutLoneSurrogates) {
  EXPECT_EQ(utf8_to_utf16("a\xC3\xA9\xF0\x9F\x93\xA1"), std::u16string(u"a\u00E9\U0001F4E1"));
  EXPECT_EQ(utf8_to_utf16("a\xFF"), std::nullopt);
  EXPECT_EQ(utf8_to_utf16("\xED\xA0\x80"), std::nullopt);
  EXPECT_EQ(utf8_to_utf16("\xED\xA0\x80", Surrogates::allow), std::u16string(1, char16_t(0xD800)));

  EXPECT_EQ(utf16_to_utf8(u"a\u00E9\U0001F4E1"), std::string("a\xC3\xA9\xF0\x9F\x93\xA1"));
  const std::u16string lone_high = {u'a', char16_t(0xD800), u'b'};
  const std::u16string lone_low = {char16_t(0xDC00)};
  const std::u16string reversed = {char16_t(0xDC00), char16_t(0xD800)};
  EXPECT_EQ(utf16_to_utf8(lone_high), std::nullopt);
  EXPECT_EQ(utf16_to_utf8(lone_low), std::nullopt);
  EXPECT_EQ(utf16_to_utf8(lone_high, Surrogates::allow), std::string("a\xED\xA0\x80" "b"));
  EXPECT_EQ(utf16_to_utf8(reversed, Surrogates::allow), std::string("\xED\xB0\x80\xED\xA0\x80"));
  // What is read back with lone surrogates is written back unchanged.
  EXPECT_EQ(utf8_to_utf16(*utf16_to_utf8(reversed, Surrogates::allow), Surrogates::allow), reversed);
}

TEST(Utf8, TrimsUnicodeWhiteSpace) {
  // NBSP, ideographic space, line separator around the text; a lone
  // continuation byte is no white space.
  EXPECT_EQ(trim_white_space("\xC2\xA0\xE3\x80\x80 \t{x}\r\n\xE2\x80\xA8"), "{x}");
  EXPECT_EQ(trim_white_space("\x85{x}\x85"), "\x85{x}\x85");
  EXPECT_EQ(trim_white_space(" \n "), "");
  EXPECT_EQ(trim_white_space_start("\xE2\x80\x83{"), "{");
  EXPECT_EQ(trim_white_space_start("\xE2\x80\x8B{"), "\xE2\x80\x8B{");  // ZERO WIDTH SPACE is not White_Space
  EXPECT_EQ(trim_white_space("\xC2\x85x\xE1\x9A\x80"), "x");            // NEL, OGHAM SPACE MARK
}

}  // namespace
}  // namespace text
