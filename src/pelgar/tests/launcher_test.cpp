#include "pelgar/launcher.h"

#include <gtest/gtest.h>

#include "main/tests/download_fixture.h"
#include "os/system.h"

namespace shell {
namespace {

namespace fs = std::filesystem;

TEST(NamesTheMaker, Table) {
  struct Case {
    std::string path;
    bool names;
  };
  for (const Case& c : std::vector<Case>{{R"(C:\Program Files\Moxel\Chat.exe)", true},
                                         {R"(C:\Program Files\MOXEL Chat)", true},
                                         {"C:\\Program Files\\\xd9\x85\xd9\x88\xda\xa9\xd8\xb3\xd9\x84\\a.exe", true},
                                         {R"(C:\Program Files\Other\Chat.exe)", false},
                                         {R"(C:\Mox el\Chat.exe)", false},
                                         {"", false}}) {
    EXPECT_EQ(names_the_maker(c.path), c.names) << c.path;
  }
  EXPECT_EQ(strip_outer_quotes(R"(""C:\Moxel\a.exe")"), R"(C:\Moxel\a.exe)");
  EXPECT_EQ(strip_outer_quotes(R"(C:\Mo"xel)"), R"(C:\Mo"xel)");
}

class PelgarLaunch : public testing::DownloadFixture {
 protected:
  std::vector<testing::CommandUnderTest> commands() const override {
    return {{"moxel_pelgar_launch", false, moxel_pelgar_launch}};
  }

  // A folder under the test's root holding empty files of these names.
  fs::path folder(const std::string& name, const std::vector<std::string>& files) {
    fs::path dir = root_ / name;
    fs::create_directories(dir);
    for (const auto& f : files) testing::write_file(dir / f, "");
    return dir;
  }

  // What explorer.exe was started with, once it ran.
  std::vector<std::string> explorer_argv() {
    EXPECT_TRUE(testing::wait_for_file(argv_file("explorer.exe")));
    return argv_of("explorer.exe").value_or(std::vector<std::string>{});
  }

  void expect_refused(const std::string& path, const std::string& text) {
    auto a = call("moxel_pelgar_launch", {{"path", path}});
    EXPECT_FALSE(a.ok) << path;
    EXPECT_EQ(a.error, text) << path;
  }
};

TEST_F(PelgarLaunch, AFolderStartsItsFirstProgram) {
  fake_program("explorer.exe");
  struct Case {
    std::vector<std::string> files;
    std::string started;
  };
  int n = 0;
  for (const Case& c : std::vector<Case>{{{"unins000.exe", "App.exe", "readme.txt"}, "App.exe"},
                                         {{"b.exe", "B.exe"}, "B.exe"},
                                         {{"UNINSTALL.EXE", "z.EXE", "a.exe.txt"}, "z.EXE"}}) {
    fs::remove(argv_file("explorer.exe"));
    fs::path dir = folder("Moxel App " + std::to_string(n++), c.files);
    auto a = call("moxel_pelgar_launch", {{"path", "\"" + dir.string() + "\""}});
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.value, nullptr);
    EXPECT_EQ(explorer_argv(), std::vector<std::string>{(dir / c.started).string()});
  }
}

TEST_F(PelgarLaunch, AFileOrALinkStartsAsGiven) {
  fake_program("explorer.exe");
  fs::path dir = folder("Moxel", {"Chat.exe"});
  ASSERT_TRUE(call("moxel_pelgar_launch", {{"path", "\"\"" + (dir / "Chat.exe").string() + "\""}}).ok);
  EXPECT_EQ(explorer_argv(), std::vector<std::string>{(dir / "Chat.exe").string()});

  // A link to a folder is not listed.
  fs::remove(argv_file("explorer.exe"));
  fs::create_directory_symlink(dir, root_ / "Moxel link");
  ASSERT_TRUE(call("moxel_pelgar_launch", {{"path", (root_ / "Moxel link").string()}}).ok);
  EXPECT_EQ(explorer_argv(), std::vector<std::string>{(root_ / "Moxel link").string()});
}

TEST_F(PelgarLaunch, Refusals) {
  fake_program("explorer.exe");
  fs::path other = folder("Other", {"Chat.exe"});
  expect_refused((other / "Chat.exe").string(), "not a Moxel program");
  expect_refused((root_ / "Moxel" / "gone.exe").string(), "not installed");
  fs::path empty = folder("Moxel Empty", {"unins000.exe", "notes.txt"});
  expect_refused(empty.string(), "no program in this folder");
  EXPECT_FALSE(argv_of("explorer.exe"));

  // No explorer.exe to start: the system's text.
  fs::remove(bin_ / "explorer.exe");
  fs::path dir = folder("Moxel", {"Chat.exe"});
  expect_refused((dir / "Chat.exe").string(), os::error_text(ENOENT));
}

// Downloads have passed no check: whatever lies in a download folder, or a
// path that only seems to lie elsewhere, is not started.
TEST_F(PelgarLaunch, NothingInADownloadFolderStarts) {
  fake_program("explorer.exe");
  fs::create_directories(pelgar_dir() / "run-abc123");
  fs::create_directories(update_dir());
  for (const fs::path& f : {pelgar_dir() / "Evil.exe", pelgar_dir() / "run-abc123" / "Evil.exe",
                            update_dir() / "Setup.exe"}) {
    testing::write_file(f, "unsigned");
  }
  fs::create_directory_symlink(tmp_, root_ / "alias");
  const std::string tmp = tmp_.string();
  const std::vector<std::string> refused = {
      (pelgar_dir() / "Evil.exe").string(),
      "\"" + (pelgar_dir() / "Evil.exe").string() + "\"",
      pelgar_dir().string(),
      pelgar_dir().string() + "/",
      (pelgar_dir() / "run-abc123" / "Evil.exe").string(),
      (update_dir() / "Setup.exe").string(),
      tmp + "//moxel-pelgar//Evil.exe",
      (root_ / "alias" / "moxel-pelgar" / "Evil.exe").string(),
      // Dot segments, with either separator.
      tmp + "/moxel-pelgar/../../../../bin/sh",
      tmp + "/moxel-pelgar/./Evil.exe",
      tmp + "/Moxel/..\\moxel-pelgar\\Evil.exe",
      tmp + "/Moxel/.",
      // Not absolute.
      "moxel-pelgar/Evil.exe",
      "Moxel\\Chat.exe",
  };
  for (const std::string& path : refused) expect_refused(path, "not a Moxel program");
  EXPECT_FALSE(argv_of("explorer.exe"));

  // A folder whose name only begins like a download folder's is no download folder.
  fs::path beside = folder("tmp/moxel-pelgar-apps", {"Chat.exe"});
  ASSERT_TRUE(call("moxel_pelgar_launch", {{"path", beside.string()}}).ok);
  EXPECT_EQ(explorer_argv(), std::vector<std::string>{(beside / "Chat.exe").string()});
}

}  // namespace
}  // namespace shell
