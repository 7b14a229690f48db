// The engine's lookup order over real folders, the gate's address test and
// the member order of the info object.
#include <gtest/gtest.h>

#include "remote/engine.h"
#include "remote/engine_commands.h"
#include "remote_fixture.h"
#include "test_support/files.h"

namespace shell {
namespace {

namespace fs = std::filesystem;

TEST(RemoteDesktopGate, PanelAddressContainsTheRemoteDesktopPath) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://app.moxel.ir/app/remote-desktop?standalone=1&sv=1.0.0.10", true},
      {"https://app.moxel.ir/app/tolvane?next=app/remote-desktop", true},  // anywhere
      {"https://app.moxel.ir/app/remote-desktop-beta", true},
      {"https://app.moxel.ir/app/tolvane?standalone=1&sv=1.0.0.10", false},
      {"https://app.moxel.ir/App/Remote-Desktop", false},  // letter case counts
      {"https://app.moxel.ir/app/remote_desktop", false},
      {"", false},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(is_remote_desktop_panel(url), expected) << url;
}

class EngineLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    root_ = temp_.path();
    roots_.exe_dir = root_ / "app";
    roots_.program_files = (root_ / "pf").string();
    roots_.program_w6432 = (root_ / "w64").string();
  }
  fs::path file(const std::string& relative) {
    fs::path p = root_ / relative;
    fs::create_directories(p.parent_path());
    testing::write_file(p, "");
    return p;
  }

  test_support::TempDir temp_;  // removed with all in it after TearDown
  fs::path root_;
  EngineRoots roots_;
};

TEST_F(EngineLookup, CandidatesInOrder) {
  const std::vector<std::string> order = {
      "app/engine/moxelremotedesktop.exe",
      "pf/MoxelRemoteDesktop/MoxelRemoteDesktop.exe",
      "pf/MoxelRemoteDesktop/moxelremotedesktop.exe",
      "w64/MoxelRemoteDesktop/MoxelRemoteDesktop.exe",
      "w64/MoxelRemoteDesktop/moxelremotedesktop.exe",
  };
  // Each candidate wins over every later one; removing it lets the next win.
  std::vector<fs::path> made;
  for (const auto& relative : order) made.push_back(file(relative));
  for (const fs::path& expected : made) {
    EXPECT_EQ(find_engine_in(roots_), expected);
    fs::remove(expected);
  }
  EXPECT_EQ(find_engine_in(roots_), std::nullopt);
}

TEST_F(EngineLookup, UnknownRootsAndFoldersAreSkipped) {
  fs::create_directories(root_ / "app/engine/moxelremotedesktop.exe");  // a folder, no engine
  fs::path w64 = file("w64/MoxelRemoteDesktop/moxelremotedesktop.exe");
  EXPECT_EQ(find_engine_in(roots_), w64);

  file("pf/MoxelRemoteDesktop/MoxelRemoteDesktop.exe");
  EngineRoots no_program_files = roots_;
  no_program_files.program_files.reset();
  EXPECT_EQ(find_engine_in(no_program_files), w64);

  fs::path exe_engine = root_ / "app/engine/moxelremotedesktop.exe";
  fs::remove(exe_engine);
  file("app/engine/moxelremotedesktop.exe");
  EngineRoots no_exe_dir = roots_;
  no_exe_dir.exe_dir.reset();
  EXPECT_EQ(find_engine_in(no_exe_dir), root_ / "pf/MoxelRemoteDesktop/MoxelRemoteDesktop.exe");
  EXPECT_EQ(engine_candidates(EngineRoots{}), std::vector<fs::path>{});
}

TEST(EngineInfo, EnginesMemberOrderStays) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"z":1,"service":true,"a":2})", R"({"z":1,"service":true,"a":2,"installed":true})"},
      {R"({"installed":"no","z":1,"id":"q","service":0})", R"({"installed":true,"z":1,"id":null,"service":0})"},
      {"banner", R"({"installed":true,"id":null})"},
  };
  for (const auto& [output, expected] : cases) EXPECT_EQ(engine_info_from_output(output).dump(), expected) << output;
}

}  // namespace
}  // namespace shell
