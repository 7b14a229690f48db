#include "pelgar/installers.h"

#include <gtest/gtest.h>

#include "main/tests/download_fixture.h"
#include "os/system.h"

namespace shell {
namespace {

namespace fs = std::filesystem;
using testing::base64_encode;

class PelgarInstall : public testing::DownloadFixture {
 protected:
  std::vector<testing::CommandUnderTest> commands() const override {
    return {{"moxel_pelgar_begin", false, moxel_pelgar_begin},
            {"moxel_pelgar_chunk", false, moxel_pelgar_chunk},
            {"moxel_pelgar_install", true, moxel_pelgar_install}};
  }

  fs::path download(const std::string& name, const std::string& bytes, std::optional<std::uint64_t> total) {
    frame::Json args = {{"filename", name}};
    if (total) args["total"] = *total;
    auto begun = call("moxel_pelgar_begin", args);
    EXPECT_TRUE(begun.ok) << begun.error;
    if (!bytes.empty()) {
      EXPECT_TRUE(call("moxel_pelgar_chunk", {{"data", base64_encode(bytes)}}).ok);
    }
    return begun.ok ? fs::path(begun.value.get<std::string>()) : fs::path();
  }

  std::optional<fs::path> slot_path() {
    std::lock_guard<std::mutex> hold(pelgar_slot_->mutex);
    return pelgar_slot_->state.path;
  }

  void expect_refused(const std::string& text, frame::Json args = frame::Json::object()) {
    auto a = call("moxel_pelgar_install", std::move(args));
    EXPECT_FALSE(a.ok) << a.value.dump();
    EXPECT_EQ(a.error, text);
  }
};

TEST_F(PelgarInstall, BadDownloadsAreDeletedAndNeverRun) {
  fake_program("cmd");
  expect_refused("no download in progress");

  const std::string good = signed_bytes("MZ-installer");
  struct Case {
    std::string what;
    std::string bytes;
    std::optional<std::uint64_t> total;
    std::function<void(const fs::path&)> spoil;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"shorter than received", good, std::nullopt, [](const fs::path& f) { fs::resize_file(f, 3); },
       "incomplete download"},
      {"received unlike total", good, 100, nullptr, "incomplete download"},
      {"nothing received", "", std::nullopt, nullptr, "incomplete download"},
      {"file gone", good, std::nullopt, [](const fs::path& f) { fs::remove(f); }, "incomplete download"},
      {"not signed", "MZ-installer", 12, nullptr, "code signature not valid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path file = download("Setup.exe", c.bytes, c.total);
    if (c.spoil) c.spoil(file);
    expect_refused(c.error);
    // Neither the download nor a run folder is left.
    EXPECT_EQ(entries(pelgar_dir()), std::vector<std::string>{});
    EXPECT_FALSE(slot_path());
    // The download was taken out: a second install finds none.
    expect_refused("no download in progress");
  }
  EXPECT_FALSE(argv_of("cmd"));
}

TEST_F(PelgarInstall, RunsSilentlyThroughCmdAndAnswersTheExitCode) {
  fake_program("cmd", "exit 3");
  struct Case {
    std::string name;
    bool msi;
  };
  const std::string bytes = signed_bytes("installer bytes");
  for (const Case& c : {Case{"Setup.MSI", true}, Case{"app.msi", true}, Case{"App.exe", false},
                        Case{"tool.AppImage", false}, Case{"pkg.deb", false}}) {
    SCOPED_TRACE(c.name);
    download(c.name, bytes, bytes.size());
    auto a = call("moxel_pelgar_install", {{"kind", "exe"}});
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.value, frame::Json({{"exit", 3}}));
    auto argv = argv_of("cmd").value_or(std::vector<std::string>{});
    ASSERT_EQ(argv.size(), c.msi ? 8u : 6u);
    // The installer runs from a run folder of its own, under its own name.
    const std::string installer = argv[c.msi ? 6 : 4];
    EXPECT_TRUE(in_run_folder(installer, pelgar_dir(), c.name)) << installer;
    std::vector<std::string> expected =
        c.msi ? std::vector<std::string>{"/C", "start", "", "/wait", "msiexec", "/i", installer, "/qn"}
              : std::vector<std::string>{"/C", "start", "", "/wait", installer, "/S"};
    EXPECT_EQ(argv, expected);
    // Deleted after the run with its run folder; the slot was emptied at the start.
    EXPECT_EQ(entries(pelgar_dir()), std::vector<std::string>{});
    EXPECT_FALSE(slot_path());
  }
  EXPECT_EQ(installer_command("C:\\x\\Setup.exe").creation_flags, os::CREATE_NO_WINDOW);
}

// The page begins a download of the same name, and sends its own bytes,
// while the installer that passed its check has not yet read its file.
TEST_F(PelgarInstall, TheFileThatWasCheckedIsTheFileThatRuns) {
  const fs::path go = root_ / "go";
  const fs::path seen = root_ / "seen-by-installer";
  fake_program("cmd", "i=0; while [ ! -e '" + go.string() + "' ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n"
                      "cp \"$5\" '" + seen.string() + "'");
  const std::string checked = signed_bytes("the signed installer");
  download("Setup.exe", checked, checked.size());
  auto install = harness_->invoke_async("moxel_pelgar_install", {{"kind", nullptr}});
  ASSERT_TRUE(testing::wait_for_file(argv_file("cmd")));

  fs::path next = download("Setup.exe", "the page's own unsigned bytes", std::nullopt);
  EXPECT_EQ(next, pelgar_dir() / "Setup.exe");
  testing::write_file(go, "");
  auto a = harness_->wait(install);
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value, frame::Json({{"exit", 0}}));
  EXPECT_EQ(testing::read_file(seen), checked);
  // The clean-up after the run left the new download alone.
  EXPECT_EQ(testing::read_file(next), "the page's own unsigned bytes");
  EXPECT_EQ(slot_path(), next);
  EXPECT_EQ(entries(pelgar_dir()), std::vector<std::string>{"Setup.exe"});
}

TEST_F(PelgarInstall, AnInstallerThatCannotStartStaysOnDisk) {
  // No "cmd" on PATH.
  download("Setup.exe", signed_bytes("MZ"), std::nullopt);
  expect_refused(os::error_text(ENOENT), {{"kind", nullptr}});
  auto left = entries(pelgar_dir());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(fs::is_regular_file(pelgar_dir() / left[0] / "Setup.exe")) << left[0];
  EXPECT_FALSE(slot_path());
}

TEST_F(PelgarInstall, RefusedBeforeTheSlotIsTouched) {
  fs::path file = download("Setup.exe", "MZ", 2);
  auto a = call("moxel_pelgar_install", {{"kind", 5}});
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.error.find("kind"), std::string::npos) << a.error;
  EXPECT_EQ(slot_path(), file);

  poison_slot(*pelgar_slot_);
  expect_refused("state poisoned");
  EXPECT_TRUE(fs::exists(file));
}

}  // namespace
}  // namespace shell
