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

// The reader takes plain characters eight at a time: a byte that ends a run
// is met wherever it falls in such a step.
TEST(PageJson, SpecialBytesAnywhereInAStepReadAsTheFullParserReadsThem) {
  const std::string specials[] = {"\\\"", "\\\\", "\\n", "\xC3\xA9", "\x7F", " ", "~", "\x1F", "\x01", "\xFF"};
  for (const std::string& special : specials) {
    for (std::size_t at = 0; at <= 17; ++at) {
      const std::string text = "{\"k\":\"" + std::string(at, 'A') + special + std::string(17 - at, 'B') + "\"}";
      SCOPED_TRACE(text);
      auto ours = parse_page_json(text);
      Json full = Json::parse(text, nullptr, false);
      if (full.is_discarded()) {
        EXPECT_FALSE(ours.ok());
      } else {
        ASSERT_TRUE(ours.ok()) << ours.error();
        EXPECT_EQ(*ours, full);
      }
    }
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

// The page API's compact call message (the command name as a JSON string, a
// line feed, the arguments' text as it is) reads as the JSON message with the
// same command and arguments reads.
TEST(CallMessage, BothFormsReadAlike) {
  const std::string big = "{\"data\":\"" + std::string(3 << 20, 'A') + "\"}";
  const std::pair<std::string, std::string> calls[] = {
      {"moxel_pelgar_chunk", big},
      {"plugin:event|listen", R"({"event":"x","handler":1})"},
      {R"(q\"uote \u00e9 \n)", "{}"},  // escapes in the name
      {"echo", "not json at all"},     // the arguments are read later
      {"echo", ""},
  };
  for (const auto& [cmd_json_body, args] : calls) {
    const std::string cmd_json = "\"" + cmd_json_body + "\"";
    const std::string cmd = Json::parse(cmd_json).get<std::string>();
    // The compact form's arguments are read in place: the message outlives them.
    const std::string compact_form = cmd_json + "\n" + args;
    const std::string json_form = Json{{"cmd", cmd}, {"args", args}}.dump();
    auto compact = read_call_message(compact_form);
    auto full = read_call_message(json_form);
    ASSERT_TRUE(compact.ok()) << cmd << ": " << compact.error();
    ASSERT_TRUE(full.ok()) << cmd << ": " << full.error();
    EXPECT_EQ(compact->cmd, cmd);
    EXPECT_EQ(full->cmd, cmd);
    EXPECT_TRUE(compact->args_text() == args) << cmd;
    EXPECT_TRUE(full->args_text() == args) << cmd;
  }
  // No arguments at all in the JSON form, or null: none.
  for (const char* text : {R"({"cmd":"echo"})", R"({"cmd":"echo","args":null})"}) {
    auto m = read_call_message(text);
    ASSERT_TRUE(m.ok()) << text;
    EXPECT_EQ(m->args_text(), "") << text;
  }
}

TEST(CallMessage, BadMessagesGiveTheirReason) {
  const std::pair<std::string, std::string> cases[] = {
      {"\"echo\n{}", "not valid JSON"},          // the name's string never ends
      {"\"ec\"ho\"\n{}", "not valid JSON"},       // more than one JSON string
      {"42\n{}", "not valid JSON"},               // not the compact form, nor JSON
      {"\"echo\"", "expected an object"},        // no line feed: a JSON text
      {R"({"cmd":42,"args":"{}"})", "`cmd` must be a string"},
      {R"({"cmd":"echo","args":{}})", "`args` must be a JSON text"},
      {R"({"cmd":"a","cmd":"b"})", "repeated key `cmd`"},
      {"not json", "not valid JSON"},
  };
  for (const auto& [text, error] : cases) {
    auto m = read_call_message(text);
    ASSERT_FALSE(m.ok()) << text;
    EXPECT_EQ(m.error(), error) << text;
  }
}

}  // namespace
}  // namespace frame::detail
