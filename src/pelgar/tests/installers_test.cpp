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

  struct Case {
    std::string what;
    std::string bytes;
    std::optional<std::uint64_t> total;
    std::function<void(const fs::path&)> spoil;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"shorter than received", "MZ-installer", std::nullopt, [](const fs::path& f) { fs::resize_file(f, 3); },
       "incomplete download"},
      {"received unlike total", "MZ-installer", 100, nullptr, "incomplete download"},
      {"nothing received", "", std::nullopt, nullptr, "incomplete download"},
      {"file gone", "MZ", std::nullopt, [](const fs::path& f) { fs::remove(f); }, "incomplete download"},
      {"not signed", "MZ-installer", 12, nullptr, "code signature not valid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path file = download("Setup.exe", c.bytes, c.total);
    if (c.error != "code signature not valid") mark_signed(file);
    if (c.spoil) c.spoil(file);
    expect_refused(c.error);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(slot_path());
    // The download was taken out: a second install finds none.
    expect_refused("no download in progress");
    fs::remove(file.string() + ".signed");
  }
  EXPECT_FALSE(argv_of("cmd"));
}

TEST_F(PelgarInstall, RunsSilentlyThroughCmdAndAnswersTheExitCode) {
  fake_program("cmd", "exit 3");
  struct Case {
    std::string name;
    bool msi;
  };
  for (const Case& c : {Case{"Setup.MSI", true}, Case{"app.msi", true}, Case{"App.exe", false},
                        Case{"tool.AppImage", false}, Case{"pkg.deb", false}}) {
    SCOPED_TRACE(c.name);
    fs::path file = download(c.name, "installer bytes", 15);
    mark_signed(file);
    auto a = call("moxel_pelgar_install", {{"kind", "exe"}});
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.value, frame::Json({{"exit", 3}}));
    std::vector<std::string> expected =
        c.msi ? std::vector<std::string>{"/C", "start", "", "/wait", "msiexec", "/i", file.string(), "/qn"}
              : std::vector<std::string>{"/C", "start", "", "/wait", file.string(), "/S"};
    EXPECT_EQ(argv_of("cmd"), expected);
    // Deleted after the run; the slot was emptied at the start.
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(slot_path());
  }
  EXPECT_EQ(installer_command("C:\\x\\Setup.exe").creation_flags, os::CREATE_NO_WINDOW);
}

TEST_F(PelgarInstall, AnInstallerThatCannotStartStaysOnDisk) {
  // No "cmd" on PATH.
  fs::path file = download("Setup.exe", "MZ", 2);
  mark_signed(file);
  expect_refused(os::error_text(ENOENT), {{"kind", nullptr}});
  EXPECT_TRUE(fs::exists(file));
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
