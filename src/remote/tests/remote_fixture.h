// Test support for the remote-desktop commands: a private folder with a fake
// "powershell" first on PATH, stand-ins for ProgramFiles and ProgramW6432,
// fake engines (shell scripts under the engine's file names) that record
// their arguments and print what the case needs, and an app on the
// in-memory backend that runs the four bodies as the dispatcher would, with
// the gate reading the panel address the fixture is given.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "frame/frame.h"
#include "frame/testing/harness.h"
#include "main/dispatch.h"
#include "os/system.h"
#include "remote/engine_commands.h"
#include "test_support/files.h"

namespace shell::testing {

namespace fs = std::filesystem;

inline constexpr std::string_view kRemoteDesktopPanel = "https://app.moxel.ir/app/remote-desktop?standalone=1";

using test_support::read_file;
using test_support::write_file;

// The text of a fake program: its arguments, one a line, go to
// <path>.argv; then it prints <path>.out (when there is one) unchanged.
inline std::string fake_program_script(const fs::path& path) {
  std::string p = path.string();
  return "#!/bin/sh\n"
         "printf '%s\\n' \"$@\" > '" + p + ".argv'\n"
         "[ -f '" + p + ".out' ] && /bin/cat '" + p + ".out'\n"
         "exit 3\n";
}

inline void install_fake_program(const fs::path& path, std::optional<std::string> output = std::nullopt) {
  fs::create_directories(path.parent_path());
  write_file(path, fake_program_script(path));
  fs::permissions(path, fs::perms::owner_all);
  if (output) write_file(path.string() + ".out", *output);
}

// The arguments the fake got, or none when it did not run.
inline std::optional<std::vector<std::string>> recorded_argv(const fs::path& program) {
  fs::path record = program.string() + ".argv";
  if (!fs::exists(record)) return std::nullopt;
  std::vector<std::string> args;
  std::istringstream in(read_file(record));
  for (std::string line; std::getline(in, line);) args.push_back(line);
  return args;
}

class RemoteFixture : public ::testing::Test {
 protected:
  // The address the gate reads; the product bodies read the build's own.
  virtual std::optional<std::string> panel_url() const { return std::string(kRemoteDesktopPanel); }

  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    root_ = temp_.path();
    bin_ = root_ / "bin";
    program_files_ = root_ / "Program Files";
    program_w6432_ = root_ / "Program W6432";
    fs::create_directories(bin_);
    fs::create_directories(program_files_);
    fs::create_directories(program_w6432_);
    for (const char* name : {"PATH", "ProgramFiles", "ProgramW6432"}) saved_env_.emplace_back(name, os::env_var(name));
    os::set_env_var("PATH", bin_.string() + ":/usr/bin:/bin");
    os::set_env_var("ProgramFiles", program_files_.string());
    os::set_env_var("ProgramW6432", program_w6432_.string());

    frame::Context ctx;
    const std::vector<std::string> names = {"moxel_rd_start", "moxel_rd_set_password", "moxel_rd_new_password",
                                            "moxel_rd_info"};
    frame::testing::grant(ctx, names, {frame::CallOrigin::remote("https://app.moxel.ir")}, {"main"});
    frame::InvokeHandler handler = [url = panel_url()](frame::Invoke invoke) {
      using Body = frame::Result<frame::Json> (*)(frame::Invoke&, std::string_view);
      using ProductBody = shell::CommandBody;
      struct Entry {
        std::string_view name;
        Body body;
        ProductBody product;
      };
      static constexpr Entry kEntries[] = {
          {"moxel_rd_start", rd_start, moxel_rd_start},
          {"moxel_rd_set_password", rd_set_password, moxel_rd_set_password},
          {"moxel_rd_new_password", rd_new_password, moxel_rd_new_password},
          {"moxel_rd_info", rd_info, moxel_rd_info},
      };
      for (const Entry& e : kEntries) {
        if (e.name != invoke.command()) continue;
        if (url) {
          shell::run_command(std::move(invoke), shell::CommandRun::Async,
                             [body = e.body, url](frame::Invoke& i) { return body(i, *url); });
        } else {
          shell::run_command(std::move(invoke), shell::CommandRun::Async, e.product);
        }
        return true;
      }
      return false;
    };
    harness_.emplace(frame::AppSpec{ctx, handler, nullptr});
    ASSERT_TRUE(harness_->started()) << harness_->started().error();
    ASSERT_TRUE(harness_->create_window("main", panel_url().value_or("https://app.moxel.ir/app/tolvane")));
  }

  void TearDown() override {
    harness_.reset();
    for (const auto& [name, value] : saved_env_) {
      if (value) os::set_env_var(name, *value); else os::unset_env_var(name);
    }
  }

  frame::testing::Answer call(const std::string& cmd, frame::Json args = frame::Json::object()) {
    auto answer = harness_->invoke(cmd, std::move(args));
    EXPECT_FALSE(answer.timed_out) << cmd;
    return answer;
  }

  fs::path powershell() const { return bin_ / "powershell"; }
  void install_powershell() { install_fake_program(powershell()); }

  // A fake engine <root>/MoxelRemoteDesktop/<file_name> printing `output`.
  fs::path install_engine(const fs::path& root, const std::string& file_name, const std::string& output = "") {
    fs::path engine = root / "MoxelRemoteDesktop" / file_name;
    install_fake_program(engine, output);
    return engine;
  }

  test_support::TempDir temp_;  // removed with all in it after TearDown
  fs::path root_, bin_, program_files_, program_w6432_;
  std::optional<frame::testing::Harness> harness_;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
};

}  // namespace shell::testing
