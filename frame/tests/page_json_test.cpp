// Page JSON: the one-pass reader of flat string objects must give exactly
// what the full parser gives, and leave everything else to it.
#include <gtest/gtest.h>

#include <string>

#include "../src/app_core.h"

namespace frame::detail {
namespace {

TEST(PageJson, FlatStringObjectsReadAsTheFullParserReadsThem) {
  const std::string big(3 << 20, 'A');
  const std::string cases[] = {
      "{}",
      R"({"cmd":"moxel_pelgar_chunk","args":"{\"data\":\"QUJD\"}"})",
      R"({"a":"","b":"x"})",
      R"({"esc":"\" \\ \/ \b \f \n \r \t"})",
      "{\"utf8\":\"\xD8\xAA\xD9\x88\xD9\x84\xD9\x88\xD8\xA7\xD9\x86 \xF0\x9F\x93\xA1 \xE2\x82\xAC\"}",
      "{\"data\":\"" + big + "\"}",
      // Left to the full parser, which must still accept them:
      R"({"u":"\u0041\u00e9"})",
      R"({ "spaced" : "x" })",
      R"({"n":1,"s":"x"})",
      R"({"o":{"k":"v"}})",
      R"({"k":null})",
  };
  for (const std::string& text : cases) {
    auto ours = parse_page_json(text);
    ASSERT_TRUE(ours.ok()) << text.substr(0, 80) << ": " << ours.error();
    EXPECT_EQ(*ours, Json::parse(text)) << text.substr(0, 80);
    EXPECT_EQ(ours->dump(), Json::parse(text).dump()) << "member order of " << text.substr(0, 80);
  }
}

TEST(PageJson, TextsTheFullParserRefusesAreStillRefused) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"cmd":"a","cmd":"b"})", "repeated key `cmd`"},
      {std::string("{\"a\":\"x\0y\"}", 11), "not valid JSON"},
      {"{\"a\":\"\xC3\x28\"}", "not valid JSON"},          // ill-formed UTF-8
      {"{\"a\":\"\xED\xA0\x80\"}", "not valid JSON"},      // a surrogate
      {"{\"a\":\"\xC0\xAF\"}", "not valid JSON"},          // overlong
      {"{\"a\":\"tab\there\"}", "not valid JSON"},          // raw control character
      {R"({"a":"x\q"})", "not valid JSON"},
      {R"({"a":"x")", "not valid JSON"},
      {R"({"a":"x"}})", "not valid JSON"},
      {R"({"a":"x",})", "not valid JSON"},
      {R"({"a""x"})", "not valid JSON"},
  };
  for (const auto& [text, error] : cases) {
    auto ours = parse_page_json(text);
    ASSERT_FALSE(ours.ok()) << text;
    EXPECT_EQ(ours.error(), error) << text;
  }
}

}  // namespace
}  // namespace frame::detail
