// The offline page: its insertions, its script run by a real script engine
// (node), and its hook on the main web view.
#include "main/offline_page.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "frame/testing/harness.h"
#include "main/panel.h"
#include "os/process.h"
#include "test_support/files.h"

namespace {

namespace fs = std::filesystem;
using frame::Json;

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// The text of the page's script element as an HTML parser sees it: from the
// opening tag to the first "</script", in any case.
std::optional<std::string> script_element_text(const std::string& html) {
  const std::size_t open = html.find("<script>");
  if (open == std::string::npos) return std::nullopt;
  const std::size_t begin = open + 8;
  std::string lower = html;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::size_t end = lower.find("</script", begin);
  if (end == std::string::npos) return std::nullopt;
  return html.substr(begin, end - begin);
}

struct ScriptRun {
  Json replaced;  // every address location.replace got, in order
  Json period;    // the interval's period
};

// Runs the page's script in node with a stand-in location and document:
// one click on the retry button, then one tick of the interval.
std::optional<ScriptRun> run_page_script(const std::string& script, std::string& failure) {
  test_support::TempDir temp;
  if (temp.path().empty()) {
    failure = "no temporary folder";
    return std::nullopt;
  }
  const fs::path dir = temp.path();
  const fs::path file = dir / "page.js";
  std::ofstream(file) << "const replaced = [];\n"
                         "let click = null, tick = null, period = null;\n"
                         "globalThis.location = { replace: (u) => replaced.push(u) };\n"
                         "globalThis.document = { getElementById: (id) => ({ addEventListener: (ev, f) => {\n"
                         "  if (id === 'r' && ev === 'click') click = f; } }) };\n"
                         "globalThis.setInterval = (f, ms) => { tick = f; period = ms; };\n"
                      << script
                      << "\n;click(); tick();\n"
                         "process.stdout.write(JSON.stringify({ replaced, period }));\n";
  os::Command node = os::new_command("node");
  node.args = {file.string()};
  node.out = os::Stdio::Capture;
  node.err = os::Stdio::Capture;
  auto out = os::run_and_capture(node);
  if (!out) {
    failure = out.error();
    return std::nullopt;
  }
  if (out->exit_code != 0) {
    failure = out->stderr_text;
    return std::nullopt;
  }
  Json result = Json::parse(out->stdout_text, nullptr, false);
  if (result.is_discarded()) {
    failure = "not JSON: " + out->stdout_text;
    return std::nullopt;
  }
  return ScriptRun{result["replaced"], result["period"]};
}

TEST(OfflinePage, TitleAndStatusAreEscapedInTheirPlaces) {
  const std::string title = R"(<b>"Tolvane" & {{retry}}</b>)";
  const std::string escaped = "&lt;b&gt;&quot;Tolvane&quot; &amp; {{retry}}&lt;/b&gt;";
  const std::string html = shell::render_offline_page(title, 39, std::string(shell::PANEL_URL));

  EXPECT_EQ(html.find(title), std::string::npos);
  EXPECT_NE(html.find("<title>" + escaped + "</title>"), std::string::npos);
  EXPECT_NE(html.find("<h1>" + escaped + "</h1>"), std::string::npos);
  EXPECT_NE(html.find("کدِ خطا · error 39<"), std::string::npos);
  EXPECT_EQ(count_of(html, "{{"), 2u);  // the title's own text, twice
  EXPECT_EQ(html.rfind("<!doctype html>", 0), 0u);
  EXPECT_NE(html.find("به کارسازِ موکسل دسترسی نیست. پیوندِ اینترنت را بررسی کنید؛ هر ده ثانیه خودمان دوباره میکوشیم."),
            std::string::npos);
  EXPECT_NE(html.find("The Moxel server cannot be reached. Check the internet connection — we retry every 10 seconds."),
            std::string::npos);
  EXPECT_NE(html.find(R"(<button id="r">دوباره بکوش · Retry</button>)"), std::string::npos);
}

TEST(OfflinePage, TheRetryAddressReachesLocationReplaceUnchanged) {
  const std::string panel(shell::PANEL_URL);
  const std::string tricky = "https://" + shell::panel_host() +
                             "/app/tolvane?standalone=1&sv=1.0.0.10&q=</script><script>alert(1)</script>"
                             "&amp;x=\"'\\\u2028<!--";
  for (const std::string& retry : {panel, tricky}) {
    SCOPED_TRACE(retry);
    const std::string html = shell::render_offline_page("Tolvane", 0, retry);
    auto script = script_element_text(html);
    ASSERT_TRUE(script);
    EXPECT_EQ(script->find("<!--"), std::string::npos);
    EXPECT_NE(script->find("setInterval"), std::string::npos) << "the script element ended early";

    std::string failure;
    auto run = run_page_script(*script, failure);
    ASSERT_TRUE(run) << failure;
    EXPECT_EQ(run->replaced, Json::array({retry, retry}));
    EXPECT_EQ(run->period, 10000);
  }
}

class OfflinePageHook : public ::testing::Test {
 protected:
  void SetUp() override {
    h_.emplace(frame::AppSpec{frame::Context{}, nullptr, nullptr});
    ASSERT_TRUE(h_->started()) << h_->started().error();
    auto main = h_->create_window("main", std::string(shell::PANEL_URL));
    ASSERT_TRUE(main) << main.error();
    ASSERT_TRUE(h_->create_window("splash", "splash.html"));
    shell::install_offline_page(main->webview(), "تولوان", std::string(shell::PANEL_URL));
  }

  static frame::LoadFailure failure(std::string domain, int code, bool cancelled = false) {
    frame::LoadFailure f;
    f.uri = "https://example.invalid/";
    f.domain = std::move(domain);
    f.code = code;
    f.cancelled = cancelled;
    return f;
  }

  std::optional<frame::testing::Harness> h_;
};

TEST_F(OfflinePageHook, AFailedLoadShowsThePageWithTheErrorCode) {
  struct Case {
    frame::LoadFailure f;
    std::string line;
  };
  const Case cases[] = {
      {failure("g-io-error-quark", 39), "error 39<"},
      {failure("g-resolver-error-quark", 0), "error 0<"},
      {failure("WebKitNetworkError", 399), "error 399<"},
      {failure("g-tls-error-quark", 2), "error 2<"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.f.domain);
    auto html = h_->load_failed("main", c.f);
    ASSERT_TRUE(html);
    EXPECT_EQ(*html, shell::render_offline_page("تولوان", c.f.code, std::string(shell::PANEL_URL)));
    EXPECT_NE(html->find(c.line), std::string::npos);
  }
}

TEST_F(OfflinePageHook, ACancelledOrInterruptedLoadAndOtherWindowsAreLeftAlone) {
  EXPECT_FALSE(h_->load_failed("main", failure("WebKitNetworkError", 302, true)));
  // A download or a type the web view does not show: the page stays.
  frame::LoadFailure interrupted = failure("WebKitPolicyError", 102);
  interrupted.interrupted = true;
  EXPECT_FALSE(h_->load_failed("main", interrupted));
  EXPECT_FALSE(h_->load_failed("splash", failure("g-io-error-quark", 39)));
  EXPECT_TRUE(h_->backend().html_loads().empty());
  EXPECT_TRUE(h_->backend().navigations().empty());
}

}  // namespace
