// The framework's own commands granted through the core default sets.
#include <gtest/gtest.h>

#include "common.h"

namespace {

using frame::Json;

class CoreCommands : public ::testing::Test {
 protected:
  frame::testing::Harness h{{frame_test::test_context({}), nullptr, nullptr}};
  void SetUp() override {
    ASSERT_TRUE(h.started());
    frame::WindowSettings s;
    s.label = "main";
    s.url = frame::WebviewUrl::external(frame_test::kPanel);
    s.title = "Tolvane";
    s.maximized = true;
    s.visible = false;
    auto made = h.create_window(s);
    ASSERT_TRUE(made) << made.error();
    ASSERT_TRUE(h.create_window("private-1", "index.html"));
  }
};

TEST_F(CoreCommands, AppInformation) {
  EXPECT_EQ(h.invoke("plugin:app|name").value, "Moxel-tolvane");
  EXPECT_EQ(h.invoke("plugin:app|version").value, "1.0.0");
  EXPECT_EQ(h.invoke("plugin:app|identifier").value, "io.moxel.desktop.tolvane");
  EXPECT_EQ(h.invoke("plugin:app|frame_version").value, std::string(frame::FRAME_VERSION));
}

TEST_F(CoreCommands, WindowQueriesAskTheBackend) {
  EXPECT_EQ(h.invoke("plugin:window|title").value, "Tolvane");
  EXPECT_EQ(h.invoke("plugin:window|is_maximized").value, true);
  EXPECT_EQ(h.invoke("plugin:window|is_visible").value, false);
  EXPECT_EQ(h.invoke("plugin:window|inner_size").value, (Json{{"width", 800}, {"height", 600}}));
  h.backend().set_query_answer("main", "outer_position", {{"x", 4}, {"y", 5}});
  EXPECT_EQ(h.invoke("plugin:window|outer_position").value, (Json{{"x", 4}, {"y", 5}}));
  // Another window by label, from a local page.
  EXPECT_EQ(h.invoke("plugin:window|is_visible", {{"label", "private-1"}}, "private-1").value, true);
  EXPECT_EQ(h.invoke("plugin:window|title", {{"label", "gone"}}).error, "window `gone` not found");
  EXPECT_EQ(h.invoke("plugin:webview|webview_size", {{"label", "gone"}}).error, "webview `gone` not found");
  EXPECT_EQ(h.invoke("plugin:window|get_all_windows").value, (Json{"main", "private-1"}));
  EXPECT_EQ(h.invoke("plugin:webview|get_all_webviews").value[1],
            (Json{{"label", "private-1"}, {"windowLabel", "private-1"}}));
  // What the backend cannot answer is its error, not a crash.
  EXPECT_EQ(h.invoke("plugin:window|is_closable").error, "unknown window query `is_closable`");
}

TEST_F(CoreCommands, CommandsTheFrameDoesNotServeAreNotFound) {
  for (const char* cmd : {"plugin:menu|new", "plugin:tray|new", "plugin:image|from_bytes",
                          "plugin:path|join", "plugin:resources|close", "plugin:app|bundle_type",
                          "plugin:window|internal_toggle_maximize", "plugin:window|cursor_position",
                          "plugin:webview|internal_toggle_devtools"}) {
    EXPECT_EQ(h.invoke(cmd).error, std::string("Command ") + cmd + " not found");
  }
  EXPECT_TRUE(h.backend().ops().empty());
}

}  // namespace
