// Behaviour the conformance data does not pin down: the host comparisons the
// shell relies on, domain to ASCII, and the API.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "url/url.h"

namespace {

struct HostCase {
  const char* input;
  const char* hostname;  // nullptr: parsing must fail
};

void expect_hosts(const std::vector<HostCase>& cases) {
  for (const auto& c : cases) {
    auto u = url::parse(c.input);
    if (!c.hostname) {
      EXPECT_FALSE(u) << c.input << " gave " << u->href();
    } else {
      ASSERT_TRUE(u) << c.input;
      EXPECT_EQ(u->hostname(), c.hostname) << c.input;
    }
  }
}

// Texts a page could craft to pass for the panel host.
TEST(UrlHost, LookalikesResolveToTheHostTheWebViewUses) {
  expect_hosts({
      {"https://app.moxel.ir@evil.example/", "evil.example"},
      {"https://app.moxel.ir:pw@evil.example/", "evil.example"},
      {"https://evil.example\\@app.moxel.ir/", "evil.example"},
      {"https://evil.example#@app.moxel.ir/", "evil.example"},
      {"https://evil.example?@app.moxel.ir/", "evil.example"},
      {"https://app.moxel.ir.evil.example/", "app.moxel.ir.evil.example"},
      {"https:\\\\app.moxel.ir/", "app.moxel.ir"},
      {"https:app.moxel.ir/", "app.moxel.ir"},
      {"  https://APP.Moxel.IR/  ", "app.moxel.ir"},
      {"https://ap\tp.mox\nel.ir/", "app.moxel.ir"},
      {"https://app%2emoxel%2eir/", "app.moxel.ir"},
      {"https://%61pp.moxel.ir/", "app.moxel.ir"},
      {"https://\xEF\xBD\x81pp.moxel.ir/", "app.moxel.ir"},        // full-width a
      {"https://app\xE3\x80\x82moxel\xEF\xBC\x8Eir/", "app.moxel.ir"},  // ideographic / full-width stops
      {"https://app.moxel.ir./", "app.moxel.ir."},
      // Newer IDNA tables than the web view's: U+180E is ignored here (the
      // web view refuses the host), U+1E9E maps to U+00DF here and to "ss"
      // there. A host that maps to plain ASCII is the same to both.
      {"https://app.moxel\xE1\xA0\x8E.ir/", "app.moxel.ir"},
      {"https://\xE1\xBA\x9E" "app.moxel.ir/", "xn--app-4ka.moxel.ir"},
      {"https://xn--a.app.moxel.ir/", "xn--a.app.moxel.ir"},  // the web view refuses it
      {"https://\xD0\xB0pp.moxel.ir/", "xn--pp-6kc.moxel.ir"},    // Cyrillic a stays apart
      {"https://app.moxel.ir%00/", nullptr},
      {"https://app.moxel.ir%2f.evil/", nullptr},
      {"https://app moxel.ir/", nullptr},
      {"https://app.moxel.ir\xEF\xBF\xBD/", nullptr},
      {"https://[::1]/", "[::1]"},
      {"https://0x7f.0.0.1/", "127.0.0.1"},
      {"https://2130706433/", "127.0.0.1"},
      {"https://127.1/", "127.0.0.1"},
      {"https://1.2.3.4.5/", nullptr},
      {"https://256.0.0.1/", nullptr},
  });
}

// UTS #46 as the Standard sets it up. An all-ASCII domain is only
// lower-cased, "xn--" labels included; beside a label that is not ASCII an
// "xn--" label must decode to a valid one.
TEST(UrlHost, DomainToAsciiByUts46) {
  expect_hosts({
      {"https://\xE2\x98\x83-x/", "xn---x-esx"},          // symbol outside IDNA2008, hyphen
      {"https://-\xEF\xBC\x8B/", "-+"},                   // full-width plus beside a hyphen
      {"https://ab--\xC3\xA4/", "xn--ab---ooa"},          // hyphens in the third and fourth place
      {"https://\xC3\xA4\xE3\x80\x82-x/", "xn--4ca.-x"},
      {"https://\xC3\xA4-/", "xn----zfa"},
      {"https://\xC3\x9F.\xCF\x82/", "xn--zca.xn--3xa"},  // deviation characters kept
      {"https://XN--ZCA/", "xn--zca"},
      {"https://xn--7ba/", "xn--7ba"},
      {"https://xn--/", "xn--"},
      {"https://XN--ZCA.\xC3\xA4/", "xn--zca.xn--4ca"},
      {"https://xn--7ba.\xC3\xA4/", nullptr},   // an A-label of a mapped character (U+00C4)
      {"https://xn--1ug.\xC3\xA4/", nullptr},   // a lone zero width non-joiner
      {"https://xn--.\xC3\xA4/", nullptr},
      {"https://xn--abc-.\xC3\xA4/", nullptr},  // decodes to plain ASCII
      {"https://xn--a.\xC3\xA4/", nullptr},     // not Punycode
      {"https://%78n--a.%C3%A4/", nullptr},     // the same, percent-encoded
      {"https://\xE1\xBA\x9E.com/", "xn--zca.com"},  // U+1E9E maps to U+00DF
      {"https://a\xE2\x80\x8C" "b/", nullptr},                          // joiner without context
      {"https://\xE0\xA4\x95\xE0\xA5\x8D\xE2\x80\x8C\xE0\xA4\xB7/", "xn--11b2ezcs70k"},  // after a virama
      {"https://a.b\xE2\x80\x8D" "c/", nullptr},
      {"https://\xE2\x92\x88.com/", nullptr},  // U+2488 is disallowed
  });
}

// Found by fuzzing (with the library this parser once used): a NUL byte cut the
// host short, and an A-label hidden behind swapped hyphens escaped the Bidi
// check.
// Normalization and the character properties are of the mapping table's
// Unicode version, not the system's.
TEST(UrlHost, UnicodeDataMatchesTheMappingTable) {
  expect_hosts({
      {"https://\xF0\x91\x8E\x82\xF0\x91\x8F\x89/", "xn--sq1d"},  // U+11382 U+113C9 compose to U+11383
      {"https://\xE0\xA2\x97\xD8\xA8/", nullptr},                    // U+0897 is a mark: no label starts with it
      {"https://\xD8\xA8\xE0\xA2\x97/", "xn--ngb06j"},
  });
}

TEST(UrlHost, NulAndHiddenALabelsDoNotShortenTheHost) {
  EXPECT_FALSE(url::parse(std::string_view("https://app.moxel\0\xC3\xA4.ir/", 24)));
  EXPECT_FALSE(url::parse(std::string_view("https://app.moxel.ir%00\xC3\xA4/", 26)));
  EXPECT_FALSE(url::parse("http://xn--hhhn--hhhh.\xC3\xA4/"));  // "h" then Arabic: fails the Bidi rule
  EXPECT_FALSE(url::parse(std::string_view("http:xn--HHHn--HHHH\0\x86H/", 23)));
}

TEST(UrlHost, LabelsLongerThanDnsAllowsAreKept) {
  std::string label = "\xC3\xA4" + std::string(70, 'a');
  auto u = url::parse("https://" + label + "/");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->hostname(), "xn--" + std::string(70, 'a') + "-41f");
}

// Punycode is quadratic in a label's length: absurd labels are refused
// rather than stalling the caller.
TEST(UrlHost, AbsurdlyLongInternationalLabelsFail) {
  std::string fine, absurd;
  for (int i = 0; i < 500; ++i) fine += "a\xC3\xA4";
  for (int i = 0; i < 20000; ++i) absurd += "a\xE4\xB8\x80";  // a + U+4E00
  EXPECT_TRUE(url::parse("https://" + fine + "/"));
  EXPECT_FALSE(url::parse("https://" + absurd + "/"));
  EXPECT_FALSE(url::parse("https://xn--" + std::string(100000, 'a') + ".\xC3\xA4/"));
  // Combining marks of two classes, the higher first: normalization must not
  // reorder them one place at a time.
  std::string marks = "a";
  for (int i = 0; i < 100000; ++i) marks += "\xCC\x81";  // U+0301, class 230
  for (int i = 0; i < 100000; ++i) marks += "\xCC\x96";  // U+0316, class 220
  EXPECT_FALSE(url::parse("https://" + marks + "/"));
}

TEST(UrlHost, BidiRuleAppliesAcrossTheDomain) {
  expect_hosts({
      {"https://\xD7\x90.b/", "xn--4db.b"},
      {"https://\xD7\x90" "b/", nullptr},        // left-to-right letter in a right-to-left label
      {"https://!.\xD7\x90/", nullptr},          // a label of a Bidi domain must start strong
      {"https://\xD7\x90.1x/", nullptr},          // a digit label after a right-to-left label
      {"https://\xC3\xA0" "1.\xD7\x90/", "xn--1-rfa.xn--4db"},
      {"https://1\xC3\xA0.\xD7\x90/", nullptr},  // a non-LDH label that starts with a digit
      {"https://1.\xD7\x90/", "1.xn--4db"},      // an LDH label before it may
      {"https://1-.\xD7\x90/", nullptr},
  });
}

TEST(UrlApi, ParsesAnOrdinaryHttpsUrl) {
  auto u = url::parse("HTTPS://User:P%40ss@App.Example.COM:8443/a/./b/../c%2F?q=1 2#frag ment");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->href(), "https://User:P%40ss@app.example.com:8443/a/c%2F?q=1%202#frag%20ment");
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->protocol(), "https:");
  EXPECT_EQ(u->username, "User");
  EXPECT_EQ(u->password, "P%40ss");
  EXPECT_EQ(u->host_type, url::HostType::Domain);
  EXPECT_EQ(u->host_port(), "app.example.com:8443");
  EXPECT_EQ(u->port, 8443);
  EXPECT_EQ(u->port_text(), "8443");
  EXPECT_EQ(u->pathname(), "/a/c%2F");
  EXPECT_EQ(u->search(), "?q=1%202");
  EXPECT_EQ(u->hash(), "#frag%20ment");
  EXPECT_EQ(u->origin(), "https://app.example.com:8443");
}

TEST(UrlApi, DefaultPortIsDroppedAndOriginsFollowTheScheme) {
  struct Case {
    const char* input;
    const char* origin;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"https://a.example:443/", "https://a.example"},
           {"http://a.example:80/", "http://a.example"},
           {"http://a.example:443/", "http://a.example:443"},
           {"wss://a.example:443/", "wss://a.example"},
           {"ftp://a.example:21/", "ftp://a.example"},
           {"file:///etc/hosts", "null"},
           {"sc://a.example/", "null"},
           {"blob:https://a.example:8080/uuid", "https://a.example:8080"},
           {"blob:file:///x", "null"},
           {"data:text/plain,x", "null"},
       }) {
    auto u = url::parse(c.input);
    ASSERT_TRUE(u) << c.input;
    EXPECT_EQ(u->origin(), c.origin) << c.input;
  }
  EXPECT_FALSE(url::parse("https://a.example:443/")->port.has_value());
}

TEST(UrlApi, RelativeReferencesAgainstABase) {
  auto base = url::parse("https://a.example/dir/page?x#y");
  ASSERT_TRUE(base);
  EXPECT_EQ(url::parse("../up", &*base)->href(), "https://a.example/up");
  EXPECT_EQ(url::parse("?q", &*base)->href(), "https://a.example/dir/page?q");
  EXPECT_EQ(url::parse("#f", &*base)->href(), "https://a.example/dir/page?x#f");
  EXPECT_EQ(url::parse("//b.example", &*base)->href(), "https://b.example/");
  EXPECT_EQ(url::parse("", &*base)->href(), "https://a.example/dir/page?x");
  EXPECT_EQ(url::parse("/p", std::string_view("https://a.example/q"))->href(), "https://a.example/p");
  EXPECT_FALSE(url::parse("/p", std::string_view("not a url")));
  EXPECT_FALSE(url::parse("relative/only"));
}

TEST(UrlApi, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  auto u = url::parse(std::string_view("https://a.example/\xFF\xC3?\xE2\x82#\x80", 25));
  ASSERT_TRUE(u);
  EXPECT_EQ(u->href(), "https://a.example/%EF%BF%BD%EF%BF%BD?%EF%BF%BD#%EF%BF%BD");
  EXPECT_FALSE(url::parse("https://a\xFF.example/"));
  auto nul = url::parse(std::string_view("https://a.example/a\0b", 21));
  ASSERT_TRUE(nul);
  EXPECT_EQ(nul->pathname(), "/a%00b");
}

TEST(UrlApi, HostParserAlone) {
  EXPECT_EQ(url::parse_host("EXAMPLE.com"), "example.com");
  EXPECT_EQ(url::parse_host("[0:0::1]"), "[::1]");
  EXPECT_EQ(url::parse_host("0x7F000001"), "127.0.0.1");
  EXPECT_EQ(url::parse_host("b\xC3\xBC" "cher"), "xn--bcher-kva");
  EXPECT_EQ(url::parse_host("Caf\xC3\xA9", true), "Caf%C3%A9");  // opaque: kept, percent-encoded
  EXPECT_FALSE(url::parse_host("a b"));
  EXPECT_FALSE(url::parse_host("a<b", true));
  EXPECT_FALSE(url::parse_host("[::1"));
  EXPECT_FALSE(url::parse_host(""));
}

TEST(UrlApi, SerializationsParseBackToThemselves) {
  for (const char* input : {"sc:/.//p", "web+demo:/.//not-a-host/", "file:///C:/a/../../b", "sc://%C3%A9/x",
                            "http://[1:0::]/", "file://localhost///x", "sc:opaque path #f", "a:/..//x"}) {
    auto u = url::parse(input);
    ASSERT_TRUE(u) << input;
    auto again = url::parse(u->href());
    ASSERT_TRUE(again) << u->href();
    EXPECT_EQ(again->href(), u->href()) << input;
  }
}

// The fuzzer's seeds (and the inputs it once failed on) keep their round trip
// in the ordinary suite too.
TEST(UrlApi, FuzzCorpusRoundTrips) {
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(URL_FUZZ_CORPUS)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    ++files;
    if (auto u = url::parse(ss.str())) {
      auto again = url::parse(u->href());
      ASSERT_TRUE(again) << entry.path() << ": " << u->href();
      EXPECT_EQ(again->href(), u->href()) << entry.path();
    }
  }
  EXPECT_GT(files, 0);
}

}  // namespace
