// The app's own update from the panel page: begin, chunks with their
// progress event, install; a signed update runs and the shell ends, an
// unsigned one is left alone and the shell goes on.
#include <fstream>

#include "e2e_support.h"

namespace e2e {
namespace {

const std::string PANEL_PATH = "/app/tolvane";
const std::string PANEL_QUERY = "?standalone=1&sv=1.0.0.10";

// The downloaded update: a script that leaves a marker, padded to 200 bytes
// so that the first chunk of 25 bytes is 12.5 percent. A signed one ends
// with the test build's signature mark (in the script's last comment).
std::string update_script(const std::string& marker, bool signed_update) {
  const std::string mark = signed_update ? "MOXEL-TEST-SIGNED" : "\n";
  std::string s = "#!/bin/sh\necho \"ran $#\" > '" + marker + "'\n#";
  s.resize(200 - mark.size(), '#');
  return s + mark;
}

// The panel: listens to the progress event, then begin, two chunks and
// install; every answer and event goes to the server. `then` runs after the
// install's answer.
std::string update_page(const std::string& script, const std::string& then = "") {
  return page_with("var SCRIPT = " + Json(script).dump() + ";\nvar THEN = function () {" + then + "};\n" + R"JS(
    window.__FRAME__.event.listen('moxel://update-progress', function (e) {
      report('progress', {keys: Object.keys(e.payload), payload: e.payload});
    }).then(function () {
      return call('moxel_update_begin', {filename: 'Setup.AppImage', total: SCRIPT.length});
    }).then(function (r) {
      report('begin', r);
      return call('moxel_update_chunk', {data: btoa(SCRIPT.slice(0, 25))});
    }).then(function (r) {
      report('chunk', r);
      return call('moxel_update_chunk', {data: btoa(SCRIPT.slice(25))});
    }).then(function (r) {
      report('chunk', r);
      return call('moxel_update_install');
    }).then(function (r) {
      var at = Date.now();
      report('install', Object.assign({at: at}, r));
      THEN();
    });
  )JS");
}

std::vector<Json> reports_of(const PanelServer& server, const std::string& kind) {
  std::vector<Json> out;
  for (const Json& r : server.reports()) {
    if (r.value("kind", "") == kind) out.push_back(r);
  }
  return out;
}

long long wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class Update : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ok());
    std::filesystem::create_directories(update_dir());
    std::filesystem::permissions(update_dir(), std::filesystem::perms::owner_all);
  }
  std::string update_dir() const { return tmp_ / "moxel-update"; }
  std::string update_file() const { return update_dir() + "/Setup.AppImage"; }
  std::string marker() const { return tmp_ / "update-ran"; }

  Shell start_shell() {
    return Shell({server_.url(PANEL_PATH + PANEL_QUERY)}, {{"LANG", "en_US.UTF-8"}, {"TMPDIR", tmp_.path()}});
  }

  // Both chunks answered their counts and each sent its event, members in
  // their order.
  void expect_download_and_progress() {
    auto begin = server_.wait_report_kind("begin", 20s);
    ASSERT_TRUE(begin);
    EXPECT_EQ((*begin)["value"], update_file()) << begin->dump();
    ASSERT_TRUE(eventually([&] { return reports_of(server_, "progress").size() == 2; }, 10s));
    ASSERT_TRUE(eventually([&] { return reports_of(server_, "chunk").size() == 2; }, 10s));
    std::vector<Json> chunks = reports_of(server_, "chunk");
    std::vector<Json> answers = {chunks[0]["value"], chunks[1]["value"]};
    std::sort(answers.begin(), answers.end());
    EXPECT_EQ(answers, (std::vector<Json>{25, 200}));

    std::vector<Json> progress = reports_of(server_, "progress");
    std::sort(progress.begin(), progress.end(),
              [](const Json& a, const Json& b) { return a["payload"]["received"] < b["payload"]["received"]; });
    const Json order = {"received", "total", "percent"};
    EXPECT_EQ(progress[0]["keys"], order);
    EXPECT_EQ(progress[1]["keys"], order);
    EXPECT_EQ(progress[0]["payload"], (Json{{"received", 25}, {"total", 200}, {"percent", 13}}));
    EXPECT_EQ(progress[1]["payload"], (Json{{"received", 200}, {"total", 200}, {"percent", 100}}));
  }

  TempDir tmp_;
  PanelServer server_;
};

TEST_F(Update, ASignedUpdateRunsAndTheShellEndsAboutNineTenthsOfASecondAfterTheAnswer) {
  server_.page(PANEL_PATH, update_page(update_script(marker(), true)));
  Shell shell = start_shell();
  ASSERT_TRUE(shell.started());

  auto install = server_.wait_report_kind("install", 20s);
  ASSERT_TRUE(install) << shell.stderr_text();
  auto status = shell.wait_exit(10s);
  const long long exited_at = wall_ms();
  // What runs is a copy of the download in a run folder of its own.
  const std::filesystem::path started = (*install)["value"].get<std::string>();
  EXPECT_EQ(started.filename(), "Setup.AppImage") << install->dump();
  EXPECT_EQ(started.parent_path().parent_path(), update_dir()) << install->dump();
  ASSERT_TRUE(status) << "the shell did not end after the update started";
  EXPECT_EQ(*status, 0);
  // Measured from when the page heard the answer, which is a little after
  // the shell gave it.
  const long long after = exited_at - (*install)["at"].get<long long>();
  EXPECT_GE(after, 880) << "the shell ended too soon after the answer";
  EXPECT_LE(after, 5000);

  EXPECT_TRUE(eventually([&] { return !read_file(marker()).empty(); }, 10s)) << "the update never ran";
  EXPECT_EQ(read_file(marker()), "ran 0\n");
  expect_download_and_progress();
}

TEST_F(Update, AnUnsignedUpdateIsNotStartedAndTheShellGoesOn) {
  const std::string script = update_script(marker(), false);
  // A second install a while later answers the same: the shell still serves.
  server_.page(PANEL_PATH, update_page(script, R"JS(
    setTimeout(function () {
      call('moxel_update_install').then(function (r) { report('again', r); });
    }, 1500);
  )JS"));
  Shell shell = start_shell();
  ASSERT_TRUE(shell.started());

  auto install = server_.wait_report_kind("install", 20s);
  ASSERT_TRUE(install) << shell.stderr_text();
  EXPECT_EQ((*install)["ok"], false);
  EXPECT_EQ((*install)["error"], "code signature not valid");
  auto again = server_.wait_report_kind("again", 10s);
  ASSERT_TRUE(again) << "the shell stopped serving the page";
  EXPECT_EQ((*again)["error"], "code signature not valid");
  EXPECT_FALSE(shell.wait_exit(500ms)) << "the shell ended";
  EXPECT_FALSE(std::filesystem::exists(marker())) << "the unsigned update ran";
  EXPECT_EQ(read_file(update_file()), script) << "the download was not kept";
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(update_dir())) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"Setup.AppImage"}) << "a copy of the refused update was left";
  expect_download_and_progress();
}

}  // namespace
}  // namespace e2e
