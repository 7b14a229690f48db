// The access decision: globs, origins, and the whole check with its texts.
#include <gtest/gtest.h>

#include "common.h"
#include "frame/context.h"

namespace {

using frame::Access;
using frame::CallOrigin;

TEST(GlobMatch, Table) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"main", "main", true},
      {"main", "mainx", false},
      {"main", "xmain", false},
      {"main", "", false},
      {"moxel-battle-*", "moxel-battle-1", true},
      {"moxel-battle-*", "moxel-battle-", true},  // "*" may be empty
      {"moxel-battle-*", "moxel-game", false},
      {"moxel-battle-*", "moxel-battle", false},
      {"private-*", "private-x-y", true},
      {"private-*", "splash", false},
      {"*", "", true},
      {"*", "anything", true},
      {"a*b*c", "aXbYc", true},
      {"a*b*c", "abcbc", true},  // needs backtracking
      {"a*b*c", "aXbY", false},
      {"**", "x", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(frame::glob_match(c.pattern, c.text), c.match) << c.pattern << " vs " << c.text;
  }
}

TEST(OriginMatches, Table) {
  const auto local = CallOrigin::local();
  const auto app = CallOrigin::remote("https://app.moxel.ir");
  const auto sub = CallOrigin::remote("https://*.moxel.ir");
  const auto pathed = CallOrigin::remote("https://app.moxel.ir/app/*");
  struct Case {
    CallOrigin origin;
    const char* url;
    bool match;
  } cases[] = {
      {local, "frame://localhost/splash.html", true},
      {local, "https://app.moxel.ir/", false},
      {local, "not a url", false},
      {app, "frame://localhost/index.html", false},
      {app, "https://app.moxel.ir/app/tolvane?standalone=1#x", true},
      {app, "https://APP.moxel.ir/", true},       // hosts compare after parsing
      {app, "https://app.moxel.ir:8443/x", true},  // port ignored
      {app, "http://app.moxel.ir/", false},
      {app, "https://other.ir/", false},
      {app, "https://app.moxel.ir.evil.com/", false},
      {app, "https://x.app.moxel.ir/", false},
      {app, "", false},
      {app, "about:blank", false},
      {sub, "https://a.moxel.ir/any/path?q", true},
      {sub, "https://a.b.moxel.ir/", true},
      {sub, "https://moxel.ir/", false},  // the bare domain is no subdomain
      {sub, "https://evilmoxel.ir/", false},
      {sub, "https://moxel.ir.evil.com/", false},
      {sub, "http://a.moxel.ir/", false},
      {pathed, "https://app.moxel.ir/app/tolvane", true},
      {pathed, "https://app.moxel.ir/other", false},
      {CallOrigin::remote("not a pattern"), "https://app.moxel.ir/", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(frame::origin_matches(c.origin, c.url), c.match)
        << (c.origin.kind == CallOrigin::Kind::Local ? "local" : c.origin.pattern) << " vs "
        << c.url;
  }
}

frame::CommandAccessTable shell_like_table() {
  frame::CommandAccessTable t;
  std::vector<std::string> windows = {"main", "moxel-battle-*", "private-*"};
  t.allowed["moxel_gate_open"] = {
      {std::nullopt, windows, {}, CallOrigin::local()},
      {std::nullopt, windows, {}, CallOrigin::remote("https://app.moxel.ir")},
      {std::nullopt, windows, {}, CallOrigin::remote("https://tesk.ir")},
      {std::nullopt, windows, {}, CallOrigin::remote("https://*.moxel.ir")},
  };
  t.allowed["by_webview"] = {{std::nullopt, {}, {"view-*"}, CallOrigin::local()}};
  t.allowed["half_denied"] = {{std::nullopt, {"*"}, {}, CallOrigin::local()}};
  t.denied["half_denied"] = {{std::nullopt, {"private-*"}, {}, CallOrigin::local()}};
  return t;
}

TEST(CheckCommandAccess, Table) {
  const auto table = shell_like_table();
  const char* panel = "https://app.moxel.ir/app/tolvane";
  const char* local = "frame://localhost/index.html";
  struct Case {
    const char* command;
    const char* window;
    const char* url;
    Access access;
  } cases[] = {
      {"moxel_gate_open", "main", panel, Access::Allowed},
      {"moxel_gate_open", "moxel-battle-1", panel, Access::Allowed},
      {"moxel_gate_open", "private-7", local, Access::Allowed},
      {"moxel_gate_open", "moxel-game", panel, Access::NotAllowed},
      {"moxel_gate_open", "splash", local, Access::NotAllowed},
      {"moxel_gate_open", "mainx", panel, Access::NotAllowed},
      {"moxel_gate_open", "main", "http://app.moxel.ir/app/tolvane", Access::NotAllowed},
      {"moxel_gate_open", "main", "https://tesk.ir/x", Access::Allowed},
      {"moxel_gate_open", "main", "https://cdn.moxel.ir/deep/path", Access::Allowed},
      {"moxel_gate_open", "main", "https://moxel.ir/", Access::NotAllowed},
      {"moxel_gate_open", "main", "https://evil.ir/", Access::NotAllowed},
      {"Moxel_gate_open", "main", panel, Access::NotFound},
      {"moxel_gate_open ", "main", panel, Access::NotFound},
      {"", "main", panel, Access::NotFound},
      {"half_denied", "main", local, Access::Allowed},
      {"half_denied", "private-1", local, Access::NotAllowed},  // a matching deny wins
  };
  for (const auto& c : cases) {
    EXPECT_EQ(frame::check_command_access(table, c.command, c.window, c.window, c.url), c.access)
        << c.command << " / " << c.window << " / " << c.url;
  }
  // A web-view glob grants on its own.
  EXPECT_EQ(frame::check_command_access(table, "by_webview", "view-1", "other", local),
            Access::Allowed);
  EXPECT_EQ(frame::check_command_access(table, "by_webview", "other", "view-1", local),
            Access::NotAllowed);
}

// The origin of the sending document against its address: an opaque origin,
// or one unlike the address's, gets nothing; local pages keep their access
// whatever origin the engine gives the local scheme.
TEST(SenderOrigin, OnlyTheAddressesOwnOriginOrALocalPagePasses) {
  frame::CommandAccessTable table;
  frame::CommandGrant grant;
  grant.windows = {"main"};
  grant.context = CallOrigin::local();
  frame::CommandGrant remote = grant;
  remote.context = CallOrigin::remote("https://*.moxel.ir");
  table.allowed["cmd"] = {grant, remote};
  struct Case {
    const char* url;
    const char* origin;
    Access access;
  } cases[] = {
      {"https://app.moxel.ir/app/tolvane?q=1#f", "https://app.moxel.ir", Access::Allowed},
      {"https://app.moxel.ir:8443/x", "https://app.moxel.ir:8443", Access::Allowed},
      {"https://APP.moxel.ir/", "https://app.moxel.ir", Access::Allowed},
      {"https://app.moxel.ir/upload/preview.html", "null", Access::NotAllowed},  // sandboxed by its server
      {"https://app.moxel.ir/", "https://evil.moxel.ir", Access::NotAllowed},
      {"https://app.moxel.ir/", "https://app.moxel.ir:8443", Access::NotAllowed},
      {"https://app.moxel.ir/", "http://app.moxel.ir", Access::NotAllowed},
      {"https://app.moxel.ir/", "", Access::NotAllowed},
      {"https://app.moxel.ir/", "https://app.moxel.ir/", Access::NotAllowed},
      {"frame://localhost/index.html", "null", Access::Allowed},
      {"frame://localhost/index.html", "frame://localhost", Access::Allowed},
      {"https://evil.example/", "null", Access::NotAllowed},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(frame::check_command_access(table, "cmd", "main", "main", c.url, c.origin), c.access)
        << c.url << " from " << c.origin;
  }
  EXPECT_EQ(frame::check_command_access(table, "nope", "main", "main", "https://app.moxel.ir/", "null"),
            Access::NotFound);
}

// The same decision on the road of a real call, with the page's texts.
TEST(PageCallAccess, AnswersTheFrameworksTexts) {
  int handled = 0;
  auto ctx = frame_test::test_context({"t_cmd", "t_unhandled"});
  frame::testing::Harness h({ctx, [&](frame::Invoke inv) {
                               if (inv.command() != "t_cmd") return false;
                               ++handled;
                               inv.resolve("ok");
                               return true;
                             }, nullptr});
  ASSERT_TRUE(h.started());
  ASSERT_TRUE(h.create_window("main", frame_test::kPanel));
  ASSERT_TRUE(h.create_window("splash", "splash.html"));
  ASSERT_TRUE(h.create_window("moxel-game", frame_test::kPanel));

  EXPECT_EQ(h.invoke("t_cmd").value, "ok");
  EXPECT_EQ(h.invoke("t_cmd", {}, "splash").error, "Command t_cmd not allowed by ACL");
  EXPECT_EQ(h.invoke("t_cmd", {}, "moxel-game").error, "Command t_cmd not allowed by ACL");
  EXPECT_EQ(h.invoke("plugin:event|listen", {{"event", "e"}, {"handler", 1}}, "splash").error,
            "Command plugin:event|listen not allowed by ACL");
  EXPECT_EQ(h.invoke("t_missing").error, "Command t_missing not found");
  // Granted but served by nobody.
  EXPECT_EQ(h.invoke("t_unhandled").error, "Command t_unhandled not found");
  EXPECT_EQ(h.invoke("plugin:menu|new").error, "Command plugin:menu|new not found");

  // A document of a granted address whose origin is opaque gets nothing.
  EXPECT_EQ(h.invoke_with_origin("null", "t_cmd").error, "Command t_cmd not allowed by ACL");
  EXPECT_EQ(h.invoke_with_origin("https://evil.moxel.ir", "t_cmd").error,
            "Command t_cmd not allowed by ACL");

  // The check reads the page's current URL at each call.
  h.backend().set_url("main", "http://app.moxel.ir/app/tolvane");
  EXPECT_EQ(h.invoke("t_cmd").error, "Command t_cmd not allowed by ACL");
  EXPECT_EQ(handled, 1);
  EXPECT_FALSE(h.answered_twice());
}

}  // namespace
