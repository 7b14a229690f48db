// Events to pages: listeners per web view, emit from pages and from native code.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "common.h"

namespace {

using frame::Json;

class Events : public ::testing::Test {
 protected:
  frame::testing::Harness h{{frame_test::test_context({}), nullptr, nullptr}};
  void SetUp() override {
    ASSERT_TRUE(h.started());
    ASSERT_TRUE(h.create_window("main", frame_test::kPanel));
    ASSERT_TRUE(h.create_window("private-1", frame_test::kPanel));
  }
  Json listen(const std::string& event, const std::string& label = "main") {
    auto a = h.invoke("plugin:event|listen", {{"event", event}, {"handler", 9}}, label);
    EXPECT_TRUE(a.ok) << a.error;
    return a.value;
  }
  std::vector<std::pair<std::string, std::string>> delivered() {
    h.on_loop([] {});
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& e : h.events()) out.emplace_back(e.label, e.event);
    return out;
  }
};

using Seen = std::vector<std::pair<std::string, std::string>>;

TEST_F(Events, NativeEmitReachesEveryListeningWebViewWithItsPayload) {
  Json id = listen("moxel://update-progress");
  listen("moxel://update-progress", "private-1");
  listen("other", "private-1");
  EXPECT_TRUE(id.is_number_unsigned());

  Json payload = {{"received", 10}, {"total", 100}, {"percent", 10.0}, {"note", "a\"b\\c\n</script>"}};
  std::promise<bool> emitted;
  frame::shared_runtime().spawn([app = h.app(), payload, &emitted]() mutable {
    emitted.set_value(app.emit("moxel://update-progress", payload).ok());
  });
  auto posted = emitted.get_future();
  ASSERT_EQ(posted.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_TRUE(posted.get());
  // The emit was posted from the worker; the loop delivers it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (h.events().size() < 2 && std::chrono::steady_clock::now() < deadline) h.on_loop([] {});
  auto events = h.events();
  ASSERT_EQ(events.size(), 2u);
  std::set<std::string> labels;
  for (const auto& e : events) {
    EXPECT_EQ(e.event, "moxel://update-progress");
    EXPECT_EQ(e.payload, payload);  // survives the quoting unchanged
    labels.insert(e.label);
  }
  EXPECT_EQ(labels, (std::set<std::string>{"main", "private-1"}));

  EXPECT_TRUE(h.app().emit_to("private-1", "other", nullptr));
  EXPECT_TRUE(h.app().emit_to("main", "other", nullptr));  // main does not listen to it
  EXPECT_EQ(delivered().back(), (std::pair<std::string, std::string>{"private-1", "other"}));
  EXPECT_EQ(h.events().size(), 3u);
}

TEST_F(Events, PageEmitAndUnlisten) {
  Json id = listen("ping");
  listen("ping", "private-1");
  EXPECT_EQ(h.invoke("plugin:event|emit", {{"event", "ping"}, {"payload", {1, 2}}}).value, nullptr);
  EXPECT_EQ(delivered(), (Seen{{"main", "ping"}, {"private-1", "ping"}}));
  EXPECT_EQ(h.events()[0].payload, Json({1, 2}));

  EXPECT_TRUE(h.invoke("plugin:event|emit_to", {{"target", "private-1"}, {"event", "ping"}}).ok);
  EXPECT_EQ(delivered().size(), 3u);
  EXPECT_EQ(h.events().back().payload, nullptr);

  // Another web view cannot take main's listener away; main can.
  EXPECT_TRUE(h.invoke("plugin:event|unlisten", {{"event", "ping"}, {"eventId", id}}, "private-1").ok);
  h.invoke("plugin:event|emit", {{"event", "ping"}});
  EXPECT_EQ(delivered().size(), 5u);
  EXPECT_TRUE(h.invoke("plugin:event|unlisten", {{"event", "ping"}, {"eventId", id}}).ok);
  EXPECT_TRUE(h.invoke("plugin:event|unlisten", {{"event", "ping"}, {"eventId", 12345}}).ok);
  h.invoke("plugin:event|emit", {{"event", "ping"}});
  EXPECT_EQ(delivered().back(), (std::pair<std::string, std::string>{"private-1", "ping"}));
  EXPECT_EQ(delivered().size(), 6u);
}

TEST_F(Events, ANewDocumentDropsTheOldListeners) {
  listen("e");
  listen("e", "private-1");
  h.page_loaded("main");
  EXPECT_TRUE(h.app().get_window("private-1")->webview().navigate("https://app.moxel.ir/next"));
  EXPECT_TRUE(h.app().emit("e", 1));
  EXPECT_TRUE(delivered().empty());
  listen("e");
  h.destroy_window("private-1");
  EXPECT_TRUE(h.app().emit("e", 2));
  EXPECT_EQ(delivered(), (Seen{{"main", "e"}}));
}

TEST_F(Events, BadEventArguments) {
  struct Case {
    const char* cmd;
    Json args;
    std::string error;
  } cases[] = {
      {"plugin:event|listen", {{"handler", 1}},
       "invalid args `event` for command `plugin:event|listen`: missing required key `event`"},
      {"plugin:event|listen", {{"event", "e"}},
       "invalid args `handler` for command `plugin:event|listen`: missing required key `handler`"},
      {"plugin:event|listen", {{"event", "e"}, {"handler", "1"}},
       "invalid args `handler` for command `plugin:event|listen`: expected an unsigned integer, found a string"},
      {"plugin:event|unlisten", {{"event", "e"}, {"eventId", -1}},
       "invalid args `eventId` for command `plugin:event|unlisten`: expected an unsigned integer, found a negative integer"},
      {"plugin:event|emit", {{"event", 3}},
       "invalid args `event` for command `plugin:event|emit`: expected a string, found an unsigned integer"},
      {"plugin:event|emit_to", {{"event", "e"}},
       "invalid args `target` for command `plugin:event|emit_to`: missing required key `target`"},
  };
  for (const auto& c : cases) EXPECT_EQ(h.invoke(c.cmd, c.args).error, c.error);
  EXPECT_TRUE(delivered().empty());
}

}  // namespace
