// Named arguments and malformed messages: every bad call gets its one error
// answer and the body does not run.
#include <gtest/gtest.h>

#include <atomic>

#include "common.h"

namespace {

using frame::Invoke;
using frame::Json;

struct ArgsApp {
  std::atomic<int> handler_calls{0};
  std::atomic<int> body_runs{0};

  // A body in the shell's style: read every argument first, then work.
  static void body(Invoke& inv, std::atomic<int>& runs) {
    auto name = inv.arg_string("name");
    if (!name) return (void)inv.reject(name.error());
    auto width = inv.arg_opt_number("width");
    if (!width) return (void)inv.reject(width.error());
    auto label = inv.arg_opt_string("label");
    if (!label) return (void)inv.reject(label.error());
    auto total = inv.arg_opt_u64("total");
    if (!total) return (void)inv.reject(total.error());
    ++runs;
    inv.resolve({{"name", *name},
                 {"width", width->has_value() ? Json(**width) : Json()},
                 {"label", label->has_value() ? Json(**label) : Json()},
                 {"total", total->has_value() ? Json(**total) : Json()}});
  }

  frame::InvokeHandler handler() {
    return [this](Invoke inv) {
      ++handler_calls;
      if (inv.command() == "t_args") {
        body(inv, body_runs);
        return true;
      }
      if (inv.command() == "t_args_async") {
        frame::spawn_command_task(std::move(inv), [this](Invoke& i) { body(i, body_runs); });
        return true;
      }
      return false;
    };
  }
};

class Args : public ::testing::Test {
 protected:
  ArgsApp app;
  frame::testing::Harness h{
      {frame_test::test_context({"t_args", "t_args_async"}), app.handler(), nullptr}};
  void SetUp() override {
    ASSERT_TRUE(h.started());
    ASSERT_TRUE(h.create_window("main", frame_test::kPanel));
  }
};

TEST_F(Args, InvalidArgumentsNameTheArgumentAndTheCommand) {
  struct Case {
    Json args;
    std::string error;
  } cases[] = {
      {Json::object(), "invalid args `name` for command `t_args`: missing required key `name`"},
      {{{"name", nullptr}}, "invalid args `name` for command `t_args`: expected a string, found null"},
      {{{"name", 5}},
       "invalid args `name` for command `t_args`: expected a string, found an unsigned integer"},
      {{{"name", "x"}, {"width", "5"}},
       "invalid args `width` for command `t_args`: expected a number, found a string"},
      {{{"name", "x"}, {"label", true}},
       "invalid args `label` for command `t_args`: expected a string, found a boolean"},
      {{{"name", "x"}, {"total", -1}},
       "invalid args `total` for command `t_args`: expected an unsigned integer, found a negative integer"},
      {{{"name", "x"}, {"total", 1.5}},
       "invalid args `total` for command `t_args`: expected an unsigned integer, found a "
       "floating-point number"},
      {{{"name", "x"}, {"total", "3"}},
       "invalid args `total` for command `t_args`: expected an unsigned integer, found a string"},
  };
  for (const auto& c : cases) {
    auto a = h.invoke("t_args", c.args);
    EXPECT_FALSE(a.ok) << c.args;
    EXPECT_EQ(a.error, c.error) << c.args;
  }
  EXPECT_EQ(app.body_runs, 0);
  // Read inside the task, the same text.
  EXPECT_EQ(h.invoke("t_args_async", {{"name", "x"}, {"width", "5"}}).error,
            "invalid args `width` for command `t_args_async`: expected a number, found a string");
  EXPECT_EQ(app.body_runs, 0);
  EXPECT_FALSE(h.answered_twice());
}

TEST_F(Args, NullAndAbsentOptionalsAreNone) {
  auto a = h.invoke("t_args", {{"name", "x"}, {"width", nullptr}, {"label", nullptr}, {"total", nullptr}});
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value, (Json{{"name", "x"}, {"width", nullptr}, {"label", nullptr}, {"total", nullptr}}));
  a = h.invoke("t_args", {{"name", ""}, {"width", -2.5}, {"label", "l"}, {"total", 18446744073709551615u}});
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value["width"], -2.5);
  EXPECT_EQ(a.value["total"].get<std::uint64_t>(), 18446744073709551615u);
  EXPECT_EQ(app.body_runs, 2);
}

// The args text itself: it must be a JSON object; the handler never sees
// anything else.
TEST_F(Args, ArgsThatAreNoObjectNeverReachTheHandler) {
  auto msg = [](const std::string& args) {
    return Json{{"cmd", "t_args"}, {"args", args}}.dump();
  };
  std::string deep(100000, '[');
  struct Case {
    std::string message;
    std::string error;
  } cases[] = {
      {msg("[1,2]"), "invalid args `args` for command `t_args`: expected an object, found an array"},
      {msg("5"), "invalid args `args` for command `t_args`: expected an object, found an unsigned integer"},
      {msg("null"), "invalid args `args` for command `t_args`: expected an object, found null"},
      {msg("{\"name\":"), "invalid args `args` for command `t_args`: not valid JSON"},
      {msg(std::string("{}\0{", 3)), "invalid args `args` for command `t_args`: not valid JSON"},
      {msg(R"({"name":"a","name":"b"})"),
       "invalid args `args` for command `t_args`: repeated key `name`"},
      {msg("{\"name\":" + deep), "invalid args `args` for command `t_args`: nested too deeply"},
  };
  for (const auto& c : cases) EXPECT_EQ(h.invoke_message(c.message).error, c.error);
  EXPECT_EQ(app.handler_calls, 0);

  // No args at all, or an empty text, is the empty object.
  EXPECT_EQ(h.invoke_message(R"({"cmd":"t_args"})").error,
            "invalid args `name` for command `t_args`: missing required key `name`");
  EXPECT_EQ(h.invoke_message(R"({"cmd":"t_args","args":""})").error,
            "invalid args `name` for command `t_args`: missing required key `name`");
  EXPECT_EQ(app.body_runs, 0);
  EXPECT_FALSE(h.answered_twice());
}

TEST_F(Args, MalformedMessagesGetOneErrorEach) {
  const std::string huge(8 << 20, 'x');
  struct Case {
    std::string message;
    std::string error;
  } cases[] = {
      {"", "invalid command message: not valid JSON"},
      {"not json", "invalid command message: not valid JSON"},
      {"[]", "invalid command message: expected an object"},
      {R"({"args":"{}"})", "invalid command message: `cmd` must be a string"},
      {R"({"cmd":5})", "invalid command message: `cmd` must be a string"},
      {R"({"cmd":"t_args","args":{"name":"x"}})", "invalid command message: `args` must be a JSON text"},
      {std::string("{\"cmd\":\"t_args\"}\0", 17), "invalid command message: not valid JSON"},
      {R"({"cmd":"t_args","cmd":"other"})", "invalid command message: repeated key `cmd`"},
      {Json{{"cmd", huge}}.dump(), "Command " + huge + " not found"},
      {R"({"cmd":"bad\xff"})", "invalid command message: not valid JSON"},
  };
  for (const auto& c : cases) {
    auto a = h.invoke_message(c.message);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error, c.error) << c.message.substr(0, 60);
  }
  EXPECT_EQ(app.handler_calls, 0);
  EXPECT_FALSE(h.answered_twice());
}

}  // namespace
