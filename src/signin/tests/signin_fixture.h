// Test support for the sign-in commands, the start-up sign-in and the watch:
// a private sign-in folder (MOXEL_SIGNIN_DIR), the in-memory vault, the log
// lines of a stretch of code, and an app on the in-memory backend that serves
// the five sign-in commands as the dispatcher runs them.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "../../../shared-signin/tests/test_support.h"
#include "frame/frame.h"
#include "frame/testing/harness.h"
#include "main/dispatch.h"
#include "main/panel.h"
#include "moxel/settings.h"
#include "os/memory_vault.h"
#include "shared_signin/folder.h"
#include "signin/commands.h"
#include "signin/signin_context.h"
#include "test_support/net.h"

namespace signin_test {

inline const os::VaultEntry RECORD_ENTRY{"ir.moxel.desktop.signin", "shared"};
inline const std::string PANEL_ORIGIN = "https://" + std::string(settings::APP_HOST);
inline const std::string OTHER_ORIGIN = "https://other.example";
inline const std::string PANEL_HTTP_ORIGIN = "http://" + std::string(settings::APP_HOST);

inline std::string record_json(const std::string& user_id = "user-1",
                               const std::string& refresh_token = "refresh-token-0123456789", int v = 1) {
  return "{\"v\":" + std::to_string(v) + ",\"user_id\":\"" + user_id + "\",\"refresh_token\":\"" + refresh_token +
         "\",\"updated_at\":5}";
}


// A sign-in server origin where nothing answers.
inline std::string down_origin() { return "https://127.0.0.1:" + std::to_string(test_support::closed_port()); }

// The "[moxel-signin] " lines written to standard error, without the prefix.
inline std::vector<std::string> signin_lines(const std::string& captured) {
  std::vector<std::string> lines;
  std::istringstream in(captured);
  const std::string prefix = "[moxel-signin] ";
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(prefix, 0) == 0) lines.push_back(line.substr(prefix.size()));
  }
  return lines;
}

// Standard error of a stretch of code, as signin_lines.
class LogCapture {
 public:
  LogCapture() { ::testing::internal::CaptureStderr(); }
  ~LogCapture() {
    if (!taken_) (void)::testing::internal::GetCapturedStderr();
  }
  std::vector<std::string> lines() {
    taken_ = true;
    return signin_lines(::testing::internal::GetCapturedStderr());
  }

 private:
  bool taken_ = false;
};

// A private sign-in folder, the in-memory vault, shared sign-in on, proxies
// out of the way, the compiled-in server back at the end and the process-wide
// marker value at 0.
class SigninEnv {
 public:
  SigninEnv()
      : dir_(work_ / "signin"),
        signin_dir_("MOXEL_SIGNIN_DIR", dir_),
        switch_("MOXEL_SHARED_SIGNIN", std::nullopt),
        no_proxy_("no_proxy", "127.0.0.1,localhost"),
        no_proxy_upper_("NO_PROXY", "127.0.0.1,localhost"),
        use_vault_(&vault_) {
    shell::last_signed_out_at.store(0);
  }
  ~SigninEnv() {
    shell::set_signin_server_for_tests(std::nullopt);
    shell::last_signed_out_at.store(0);
  }

  const std::string& dir() const { return dir_; }
  std::string lock_file() const { return dir_ + "/device.lock"; }
  std::string marker_file() const { return dir_ + "/signed-out-at"; }
  bool lock_file_exists() const { return std::filesystem::exists(lock_file()); }
  void write_marker(std::int64_t value) {
    std::filesystem::create_directories(dir_);
    write_text(marker_file(), std::to_string(value) + "\n");
  }
  os::MemoryVault& vault() { return vault_; }
  std::optional<std::string> stored() const { return vault_.get(RECORD_ENTRY); }
  void store(const std::string& json) { vault_.put(RECORD_ENTRY, json); }
  const TempDir& work() const { return work_; }

 private:
  TempDir work_;
  std::string dir_;
  ScopedEnv signin_dir_;
  ScopedEnv switch_;
  ScopedEnv no_proxy_;
  ScopedEnv no_proxy_upper_;
  os::MemoryVault vault_;
  os::ScopedVaultBackend use_vault_;
};

// An app on the in-memory backend serving the sign-in commands to pages of
// the panel host (https and http) and of one other host, in windows of any label. The window
// "main" shows the panel page.
class CommandsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    frame::Context ctx;
    frame::testing::grant(ctx,
                          {"moxel_signin_state", "moxel_signin_mint", "moxel_signin_share", "moxel_signin_forget",
                           "moxel_signin_forget_here"},
                          {frame::CallOrigin::remote(PANEL_ORIGIN), frame::CallOrigin::remote(PANEL_HTTP_ORIGIN),
                           frame::CallOrigin::remote(OTHER_ORIGIN)}, {"*"});
    frame::InvokeHandler handler = [this](frame::Invoke invoke) {
      shell::CommandBody body = nullptr;
      const std::string& name = invoke.command();
      if (name == "moxel_signin_state") body = shell::moxel_signin_state;
      if (name == "moxel_signin_mint") body = shell::moxel_signin_mint;
      if (name == "moxel_signin_share") body = shell::moxel_signin_share;
      if (name == "moxel_signin_forget") body = shell::moxel_signin_forget;
      if (name == "moxel_signin_forget_here") body = shell::moxel_signin_forget_here;
      if (!body) return false;
      // The calling window closes between the call and its body.
      if (close_caller_first_.exchange(false)) harness_->backend().destroy_window(invoke.webview().label());
      const bool in_place = name == "moxel_signin_state";
      shell::run_command(std::move(invoke), in_place ? shell::CommandRun::Sync : shell::CommandRun::Async, body);
      return true;
    };
    harness_.emplace(frame::AppSpec{ctx, handler, nullptr});
    ASSERT_TRUE(harness_->started()) << harness_->started().error();
    ASSERT_TRUE(harness_->create_window("main", std::string(shell::PANEL_URL)));
  }

  void TearDown() override {
    EXPECT_FALSE(harness_->answered_twice());
    harness_.reset();
  }

  frame::testing::Answer call(const std::string& cmd, frame::Json args = frame::Json::object(),
                              const std::string& label = "main") {
    return harness_->invoke(cmd, std::move(args), label, std::chrono::seconds(15));
  }

  // Waits until everything posted to the loop so far has run.
  void settle() { ASSERT_TRUE(harness_->on_loop([] {})); }

  frame::testing::TestBackend& backend() { return harness_->backend(); }

  SigninEnv env_;
  std::optional<frame::testing::Harness> harness_;
  std::atomic<bool> close_caller_first_{false};
};

}  // namespace signin_test
