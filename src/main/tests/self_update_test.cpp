#include "main/self_update.h"

#include <gtest/gtest.h>

#include <chrono>

#include "main/tests/download_fixture.h"
#include "os/process.h"

namespace shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::base64_encode;

class SelfUpdate : public testing::DownloadFixture {
 protected:
  std::vector<testing::CommandUnderTest> commands() const override {
    return {{"moxel_update_begin", false, moxel_update_begin},
            {"moxel_update_chunk", false, moxel_update_chunk},
            {"moxel_update_install", false, moxel_update_install}};
  }

  // A finished download of `bytes` in the update slot; its path.
  fs::path download(const std::string& name, const std::string& bytes, std::optional<std::uint64_t> total) {
    auto path = begin_download(*update_slot_, kUpdateFolder, name, total);
    EXPECT_TRUE(path.ok()) << path.error();
    auto chunk = append_chunk(*update_slot_, base64_encode(bytes));
    EXPECT_TRUE(chunk.ok()) << chunk.error();
    return path.ok() ? *path : fs::path();
  }

  DownloadState state() {
    std::lock_guard<std::mutex> hold(update_slot_->mutex);
    return update_slot_->state;
  }

  void expect_refused(const std::string& text) {
    auto a = call("moxel_update_install");
    EXPECT_FALSE(a.ok) << a.value.dump();
    EXPECT_EQ(a.error, text);
  }
};

TEST_F(SelfUpdate, RefusalsKeepFileAndSlot) {
  fake_program("cmd");
  expect_refused("no download in progress");

  // Begun, nothing received: size 0.
  ASSERT_TRUE(begin_download(*update_slot_, kUpdateFolder, "Setup.exe", std::nullopt).ok());
  expect_refused("incomplete download");

  // The file is shorter than what was received.
  fs::path file = download("Setup.exe", "MZ-installer", std::nullopt);
  fs::resize_file(file, 4);
  expect_refused("incomplete download");

  // The file is gone.
  fs::remove(file);
  expect_refused("incomplete download");

  // Complete, but the announced size differs.
  const std::string bytes = signed_bytes("MZ-installer");
  file = download("Setup.exe", bytes, 100);
  expect_refused("size mismatch");
  EXPECT_EQ(testing::read_file(file), bytes);
  DownloadState s = state();
  EXPECT_EQ(s.path, file);
  EXPECT_EQ(s.total, 100u);
  EXPECT_EQ(s.received, bytes.size());

  // Complete and of the announced size, but not signed: not started.
  file = download("Setup.exe", "MZ-installer", 12);
  expect_refused("code signature not valid");
  EXPECT_EQ(testing::read_file(file), "MZ-installer");
  EXPECT_EQ(state().path, file);

  EXPECT_FALSE(argv_of("cmd"));
  // No copy of a refused download is left.
  EXPECT_EQ(entries(update_dir()), std::vector<std::string>{"Setup.exe"});
  EXPECT_FALSE(harness_->wait_exit(0ms));
}

TEST_F(SelfUpdate, APoisonedSlotAnswersStatePoisoned) {
  download("Setup.exe", "MZ", std::nullopt);
  poison_slot(*update_slot_);
  expect_refused("state poisoned");
}

// Each suffix in any letter case, through start_update (which does not end
// the app); the commands go to fakes on PATH.
TEST_F(SelfUpdate, TheSuffixChoosesTheChild) {
  fake_program("cmd");
  fake_program("xdg-open");
  struct Case {
    std::string name;
    std::string runs;  // which fake records the start
    bool cmd_arguments;
  };
  const std::vector<Case> cases = {
      {"Setup.exe", "cmd", true},       {"SETUP.EXE", "cmd", true},          {"Setup.Msi", "cmd", true},
      {"tool.AppImage", "self", false}, {"TOOL.APPIMAGE", "self", false},    {"pkg.deb", "xdg-open", false},
      {"PKG.Deb", "xdg-open", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* fake : {"cmd", "xdg-open", "self"}) fs::remove(argv_file(fake));
    // The AppImage is its own program: a script that records like a fake
    // (the mark at its end is a comment).
    const std::string bytes = signed_bytes(c.runs == "self" ? fake_script("self") + "#" : "payload");
    fs::path file = download(c.name, bytes, std::nullopt);

    // What starts is a copy of the download in a run folder of its own.
    auto started = start_update(*update_slot_);
    ASSERT_TRUE(started.ok()) << started.error();
    EXPECT_TRUE(in_run_folder(*started, update_dir(), c.name)) << *started;
    EXPECT_EQ(testing::read_file(*started), bytes);
    ASSERT_TRUE(testing::wait_for_file(argv_file(c.runs)));
    std::vector<std::string> expected;
    if (c.cmd_arguments) {
      expected = {"/C", "start", "", started->string(), "/S", "/UPDATE", "/R"};
    } else if (c.runs == "xdg-open") {
      expected = {started->string()};
    }
    EXPECT_EQ(*argv_of(c.runs), expected);
    // Standard output and error lead to the null device.
    EXPECT_EQ(testing::read_file(bin_ / (c.runs + ".fds")), "/dev/null\n/dev/null\n");
    for (const char* fake : {"cmd", "xdg-open", "self"}) {
      if (fake != c.runs) {
        EXPECT_FALSE(fs::exists(argv_file(fake))) << fake;
      }
    }
    // The slot keeps the download.
    EXPECT_EQ(state().path, file);
    EXPECT_EQ(testing::read_file(file), bytes);
  }
}

// After the answer the page begins an update of the same name and sends its
// own bytes before "cmd" has read the installer: the installer still reads
// the bytes that were checked.
TEST_F(SelfUpdate, TheFileThatWasCheckedIsTheFileThatRuns) {
  const fs::path go = root_ / "go";
  const fs::path seen = root_ / "seen-by-installer";
  fake_program("cmd", "i=0; while [ ! -e '" + go.string() + "' ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n"
                      "cp \"$4\" '" + seen.string() + "'");
  const std::string checked = signed_bytes("the signed update");
  download("Setup.exe", checked, checked.size());
  auto started = start_update(*update_slot_);
  ASSERT_TRUE(started.ok()) << started.error();
  ASSERT_TRUE(testing::wait_for_file(argv_file("cmd")));

  fs::path next = download("Setup.exe", "the page's own unsigned bytes", std::nullopt);
  testing::write_file(go, "");
  ASSERT_TRUE(testing::wait_for_file(seen));
  for (int i = 0; i < 500 && testing::read_file(seen) != checked; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(testing::read_file(seen), checked);
  EXPECT_EQ(testing::read_file(next), "the page's own unsigned bytes");
}

TEST_F(SelfUpdate, AFailedStartKeepsTheAppRunning) {
  // No "cmd" on PATH.
  const std::string bytes = signed_bytes("MZ");
  fs::path file = download("Setup.exe", bytes, bytes.size());
  expect_refused("Failed to start installer: " + os::error_text(ENOENT));
  EXPECT_EQ(testing::read_file(file), bytes);
  EXPECT_EQ(state().path, file);
  EXPECT_EQ(entries(update_dir()), std::vector<std::string>{"Setup.exe"});
  EXPECT_FALSE(harness_->wait_exit(1200ms));
}

TEST_F(SelfUpdate, AStartedUpdateAnswersItsPathThenEndsTheAppWithZero) {
  fake_program("cmd", "echo started >> '" + (bin_ / "cmd.log").string() + "'");
  // With no size announced, the size test is skipped.
  fs::path file = download("Setup.exe", signed_bytes("MZ-installer"), std::nullopt);

  auto before = std::chrono::steady_clock::now();
  auto first = call("moxel_update_install");
  ASSERT_TRUE(first.ok) << first.error;
  EXPECT_TRUE(in_run_folder(first.value.get<std::string>(), update_dir(), "Setup.exe")) << first.value;
  // A second call starts the installer again (and a second exit thread).
  auto second = call("moxel_update_install");
  ASSERT_TRUE(second.ok) << second.error;

  auto ended = harness_->wait_exit(5s);
  auto after = std::chrono::steady_clock::now();
  ASSERT_TRUE(ended);
  ASSERT_TRUE(ended->ok()) << ended->error();
  EXPECT_EQ(**ended, 0);
  EXPECT_EQ(harness_->backend().quit_code(), 0);
  EXPECT_GE(after - before, kUpdateExitDelay);

  for (int i = 0; i < 500 && testing::read_file(bin_ / "cmd.log") != "started\nstarted\n"; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(testing::read_file(bin_ / "cmd.log"), "started\nstarted\n");
  EXPECT_TRUE(fs::exists(file));
}

// What the Windows build puts on the command line for "cmd": the standard
// quoting, so the empty window title reaches "start" as a pair of quotes.
TEST(UpdateCommandLine, WindowsQuoting) {
  struct Case {
    std::string path;
    std::string line;
  };
  const std::vector<Case> cases = {
      {R"(C:\Users\ali\AppData\Local\Temp\moxel-update\Setup.exe)",
       R"(cmd /C start "" C:\Users\ali\AppData\Local\Temp\moxel-update\Setup.exe /S /UPDATE /R)"},
      {R"(C:\Users\Ali Reza\AppData\Local\Temp\moxel-update\Setup.MSI)",
       R"(cmd /C start "" "C:\Users\Ali Reza\AppData\Local\Temp\moxel-update\Setup.MSI" /S /UPDATE /R)"},
      {"C:\\Temp\tdir\\Setup.exe", "cmd /C start \"\" \"C:\\Temp\tdir\\Setup.exe\" /S /UPDATE /R"},
  };
  for (const Case& c : cases) {
    os::Command cmd = update_command(c.path);
    EXPECT_EQ(cmd.creation_flags, os::CREATE_NO_WINDOW);
    EXPECT_EQ(os::windows_command_line(cmd.program, cmd.args), c.line);
  }

  struct Arg {
    std::string arg, quoted;
  };
  for (const Arg& a : std::vector<Arg>{{"", R"("")"},
                                       {"/S", "/S"},
                                       {"a b", R"("a b")"},
                                       {"a\tb", "\"a\tb\""},
                                       {R"(a"b)", R"(a\"b)"},
                                       {R"(a\"b)", R"(a\\\"b)"},
                                       {R"(C:\dir\)", R"(C:\dir\)"},
                                       {R"(C:\my dir\)", R"("C:\my dir\\")"}}) {
    EXPECT_EQ(os::quote_windows_arg(a.arg), a.quoted) << a.arg;
  }
}

TEST(UpdateCommand, OtherBranchesTakeNoFlags) {
  os::Command appimage = update_command("/tmp/moxel-update/Tool.AppImage");
  EXPECT_EQ(appimage.program, "/tmp/moxel-update/Tool.AppImage");
  EXPECT_TRUE(appimage.args.empty());
  EXPECT_EQ(appimage.creation_flags, 0u);
  os::Command other = update_command("/tmp/moxel-update/pkg.deb");
  EXPECT_EQ(other.program, "xdg-open");
  EXPECT_EQ(other.args, std::vector<std::string>{"/tmp/moxel-update/pkg.deb"});
  EXPECT_EQ(other.creation_flags, 0u);
  for (const os::Command& c : {appimage, other}) {
    EXPECT_EQ(c.out, os::Stdio::Null);
    EXPECT_EQ(c.err, os::Stdio::Null);
    EXPECT_EQ(c.in, os::Stdio::Inherit);
  }
}

}  // namespace
}  // namespace shell
