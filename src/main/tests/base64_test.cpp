#include "main/base64.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "test_support/base64.h"

namespace shell {
namespace {

std::string as_text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

std::string encode(const std::string& bytes) { return test_support::base64_encode(bytes); }

struct DecodeCase {
  std::string input;
  std::optional<std::string> bytes;  // none: "bad base64"
};

TEST(DecodeBase64, Table) {
  const std::vector<DecodeCase> cases = {
      {"QUJD", "ABC"},
      {"QUI=", "AB"},
      {"QU I\n", "AB"},
      {"QUI=QUJD", "AB"},            // the first "=" ends the input
      {"QUI=-_!\x80 \xff", "AB"},    // whatever follows it
      {"QQ==", "A"},
      {"=QUJD", ""},
      {"Q", ""},                      // a lone last character yields nothing
      {"QUJDQ", "ABC"},
      {"QR", "A"},                    // left-over bits are not tested for zero
      {"", ""},
      {"\t\n\r ", ""},
      {"Q\tU\rJ\nD ", "ABC"},
      {"+/+/", "\xfb\xff\xbf"},
      {"AAAA", std::string("\0\0\0", 3)},
      {"QU-I", std::nullopt},
      {"QU_I", std::nullopt},
      {"QUJD\v", std::nullopt},
      {"\fQUJD", std::nullopt},
      {"QUJD\x80", std::nullopt},
      {"QUJD\xff", std::nullopt},
      {std::string("QU\0I", 4), std::nullopt},
      {"QUJDQUJDQUJDQUJD-", std::nullopt},  // after groups the fast path took
      {"QUJDQUJD*QUJDQUJD", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.input));
    auto got = decode_base64(c.input);
    if (c.bytes) {
      ASSERT_TRUE(got.ok()) << got.error();
      EXPECT_EQ(as_text(*got), *c.bytes);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error(), "bad base64");
    }
  }
}

// Long texts cross between the group-wise path and the byte-wise one at
// every offset: line breaks, blanks inside groups, padding.
TEST(DecodeBase64, LongTextsWithWhiteSpaceAnywhere) {
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    std::string bytes(rng() % 700, '\0');
    for (char& b : bytes) b = static_cast<char>(rng());
    std::string text;
    for (char c : encode(bytes)) {
      text.push_back(c);
      switch (rng() % 23) {
        case 0: text += "\r\n"; break;
        case 1: text.push_back(' '); break;
        case 2: text.push_back('\t'); break;
        default: break;
      }
    }
    auto got = decode_base64(text);
    ASSERT_TRUE(got.ok());
    ASSERT_EQ(as_text(*got), bytes) << "round " << round;
  }
}

TEST(DecodeBase64, OneBadByteAnywhereFailsTheWholeText) {
  const std::string good = encode(std::string(120, 'x'));
  for (std::size_t at = 0; at < good.size(); ++at) {
    std::string text = good;
    text[at] = '-';
    auto got = decode_base64(text);
    // A "-" after the padding would be ignored; this text has none.
    ASSERT_FALSE(got.ok()) << at;
  }
}

}  // namespace
}  // namespace shell
