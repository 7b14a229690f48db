#include <gtest/gtest.h>

#include "frame/script.h"

namespace {

TEST(QuoteJsString, Table) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(C:\path)", R"("C:\\path")"},
      {"a\nb\rc\td", R"("a\nb\rc\td")"},
      {std::string("nul\0x", 5), R"("nul\u{0}x")"},
      {"\x1b[0m\x7f", R"("\u{1b}[0m\u{7f}")"},
      {"\xc2\x85", R"("\u{85}")"},                    // C1 control (NEL)
      {"تولوان ✓ 😀", "\"تولوان ✓ 😀\""},              // non-ASCII stands as it is
      {"\u2028", "\"\u2028\""},
      {"</script><!--", R"("</script><!--")"},
      {"bad\xff\xc3", "\"bad\uFFFD\uFFFD\""},          // not UTF-8
      {"\xed\xa0\x80", "\"\uFFFD\uFFFD\uFFFD\""},      // an encoded surrogate
      {"\xe2\x82" "a", "\"\uFFFD\uFFFDa\""},          // one U+FFFD a byte, a cut-short sequence too
  };
  for (const auto& c : cases) EXPECT_EQ(frame::quote_js_string(c.in), c.out) << c.in;
}

}  // namespace
