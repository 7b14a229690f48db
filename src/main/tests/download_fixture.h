// Test support for the download, install and launch commands: a private
// temporary folder (TMPDIR), a folder of fake programs first on PATH that
// record their arguments, and an app on the in-memory backend that serves
// the commands under test with both download slots managed.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "frame/frame.h"
#include "frame/testing/harness.h"
#include "main/dispatch.h"
#include "main/download_slots.h"
#include "os/codesign.h"
#include "os/system.h"
#include "test_support/base64.h"
#include "test_support/files.h"

namespace shell::testing {

namespace fs = std::filesystem;

struct CommandUnderTest {
  std::string name;
  bool async;
  shell::CommandBody body;
};

using test_support::read_file;
using test_support::write_file;

using test_support::base64_encode;

// Waits up to 5 s for a file a detached child makes.
inline bool wait_for_file(const fs::path& path) {
  for (int i = 0; i < 500; ++i) {
    if (fs::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class DownloadFixture : public ::testing::Test {
 protected:
  // The commands this test's app serves, as the dispatcher would run them.
  virtual std::vector<CommandUnderTest> commands() const = 0;

  void SetUp() override {
    // Not the shared TempDir: nothing in these paths may name the maker
    // (the launcher's tests refuse what does not), and its folder's name does.
    char tmpl[] = "/tmp/shell-dl-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    tmp_ = root_ / "tmp";
    bin_ = root_ / "bin";
    fs::create_directories(tmp_);
    fs::create_directories(bin_);
    saved_tmpdir_ = os::env_var("TMPDIR");
    saved_path_ = os::env_var("PATH");
    os::set_env_var("TMPDIR", tmp_.string());
    // The fakes come first; the rest keeps /bin/sh and friends reachable.
    os::set_env_var("PATH", bin_.string() + ":/usr/bin:/bin");

    frame::Context ctx;
    std::vector<std::string> names;
    for (const auto& c : commands()) names.push_back(c.name);
    names.push_back("plugin:event|listen");
    frame::testing::grant(ctx, names, {frame::CallOrigin::remote("https://app.moxel.ir")}, {"main"});
    auto served = commands();
    frame::InvokeHandler handler = [served](frame::Invoke invoke) {
      for (const auto& c : served) {
        if (c.name != invoke.command()) continue;
        shell::run_command(std::move(invoke), c.async ? CommandRun::Async : CommandRun::Sync, c.body);
        return true;
      }
      return false;
    };
    frame::SetupHook setup = [this](frame::App& app) {
      app.manage(update_slot_);
      app.manage(pelgar_slot_);
      return frame::Status{};
    };
    harness_.emplace(frame::AppSpec{ctx, handler, setup});
    ASSERT_TRUE(harness_->started()) << harness_->started().error();
    ASSERT_TRUE(harness_->create_window("main", "https://app.moxel.ir/app/tolvane"));
  }

  void TearDown() override {
    harness_.reset();
    if (saved_tmpdir_) os::set_env_var("TMPDIR", *saved_tmpdir_); else os::unset_env_var("TMPDIR");
    if (saved_path_) os::set_env_var("PATH", *saved_path_); else os::unset_env_var("PATH");
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  frame::testing::Answer call(const std::string& cmd, frame::Json args = frame::Json::object()) {
    return harness_->invoke(cmd, std::move(args));
  }

  // A fake program on PATH: it writes its arguments, one a line, to
  // <name>.argv beside it (and where its standard output and error lead to
  // <name>.fds), then runs `script` (sh) and exits with its status. Each
  // record appears whole, so a test may wait for it.
  void fake_program(const std::string& name, const std::string& script = "exit 0") {
    fs::path file = bin_ / name;
    write_file(file, fake_script(name, script));
    fs::permissions(file, fs::perms::owner_all);
  }

  // The text of such a program, recording under `name`.
  std::string fake_script(const std::string& name, const std::string& script = "exit 0") const {
    std::string record = (bin_ / name).string();
    return "#!/bin/sh\n"
           "o=$(readlink /proc/$$/fd/1); e=$(readlink /proc/$$/fd/2)\n"
           "printf '%s\\n%s\\n' \"$o\" \"$e\" > '" + record + ".fds'\n"
           "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record + ".argv.tmp'\n"
           "mv '" + record + ".argv.tmp' '" + record + ".argv'\n" +
           script + "\n";
  }

  fs::path argv_file(const std::string& name) const { return bin_ / (name + ".argv"); }

  // The arguments the fake got, or none when it did not run.
  std::optional<std::vector<std::string>> argv_of(const std::string& name) {
    fs::path record = bin_ / (name + ".argv");
    if (!fs::exists(record)) return std::nullopt;
    std::vector<std::string> args;
    std::istringstream in(read_file(record));
    for (std::string line; std::getline(in, line);) args.push_back(line);
    return args;
  }

  fs::path pelgar_dir() const { return tmp_ / "moxel-pelgar"; }
  fs::path update_dir() const { return tmp_ / "moxel-update"; }

  // Bytes that the stand-in code-signature check accepts: its mark at the end.
  static std::string signed_bytes(const std::string& bytes) { return bytes + std::string(os::kTestSignatureMark); }

  // The names in a folder, sorted; none when it does not exist.
  static std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Whether a path is a file of that name in a run folder right inside `dir`.
  static bool in_run_folder(const fs::path& file, const fs::path& dir, const std::string& name) {
    return file.filename() == name && file.parent_path().parent_path() == dir &&
           file.parent_path().filename().string().starts_with("run-");
  }

  fs::path root_, tmp_, bin_;
  std::shared_ptr<UpdateSlot> update_slot_ = std::make_shared<UpdateSlot>();
  std::shared_ptr<PelgarSlot> pelgar_slot_ = std::make_shared<PelgarSlot>();
  std::optional<frame::testing::Harness> harness_;

 private:
  std::optional<std::string> saved_tmpdir_, saved_path_;
};

}  // namespace shell::testing
