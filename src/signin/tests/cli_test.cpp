// The command-line modes as real processes without a display: this program
// started again runs run_signin_cli with the in-memory vault and a sign-in
// folder of the test's own, and the test reads its output and exit status.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "child_process.h"
#include "os/memory_vault.h"
#include "shared_signin/folder.h"
#include "signin/cli.h"
#include "signin/signin_context.h"
#include "signin_fixture.h"

namespace {

using namespace signin_test;
namespace fs = std::filesystem;

// Started again with SIGNIN_TEST_CLI set ("state" or "signout"), this program
// runs that mode before main. SIGNIN_TEST_RECORD seeds the vault,
// SIGNIN_TEST_VAULT_FAILS makes it fail, SIGNIN_TEST_ORIGIN is the server.
const bool cli_child = [] {
  const char* mode = std::getenv("SIGNIN_TEST_CLI");
  if (!mode) return false;
  static os::MemoryVault vault;
  os::set_vault_backend(&vault);
  if (const char* record = std::getenv("SIGNIN_TEST_RECORD")) vault.put(RECORD_ENTRY, record);
  if (const char* failure = std::getenv("SIGNIN_TEST_VAULT_FAILS")) vault.fail_with(failure);
  if (const char* origin = std::getenv("SIGNIN_TEST_ORIGIN")) {
    shell::set_signin_server_for_tests(shell::SigninServer{origin, ""});
  }
  shell::run_signin_cli(std::string(mode) == "signout" ? shell::SigninMode::SignOut : shell::SigninMode::State);
}();

class SigninCli : public ::testing::Test {
 protected:
  ChildRun run(const std::string& mode, std::vector<std::string> changes = {}) {
    changes.push_back("SIGNIN_TEST_CLI=" + mode);
    changes.push_back("MOXEL_SIGNIN_DIR=" + dir());
    // Nothing listens there: the logout call fails at once and is ignored.
    changes.push_back("SIGNIN_TEST_ORIGIN=" + down_origin());
    return run_self(work_, changes);
  }
  std::string dir() const { return work_ / "signin"; }

  TempDir work_;
};

TEST_F(SigninCli, StateModePrintsOneLineAndExitsZero) {
  struct Case {
    const char* what;
    std::vector<std::string> env;
    const char* line;
  };
  const std::string record = "SIGNIN_TEST_RECORD=" + record_json();
  const Case cases[] = {
      {"a record", {record}, "shared sign-in: signed in\n"},
      {"no record", {}, "shared sign-in: signed out\n"},
      {"an invalid record", {"SIGNIN_TEST_RECORD=" + record_json("user-1", "short")}, "shared sign-in: signed out\n"},
      {"a failing vault", {record, "SIGNIN_TEST_VAULT_FAILS=locked"}, "shared sign-in: signed out\n"},
      {"the switch is not looked at", {record, "MOXEL_SHARED_SIGNIN=0"}, "shared sign-in: signed in\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ChildRun r = run("state", c.env);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, c.line);
    EXPECT_EQ(r.err, "");
  }
  // A read only: neither lock nor marker.
  EXPECT_FALSE(fs::exists(dir()));
}

TEST_F(SigninCli, SignOutModeWritesTheMarkerAndSaysWhetherARecordExisted) {
  struct Case {
    const char* what;
    std::vector<std::string> env;
    const char* line;
  };
  const Case cases[] = {
      {"a record", {"SIGNIN_TEST_RECORD=" + record_json()}, "shared sign-in: signed out (record removed)\n"},
      {"no record", {}, "shared sign-in: signed out (no record)\n"},
      {"the switch is not looked at", {"MOXEL_SHARED_SIGNIN=0"}, "shared sign-in: signed out (no record)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::int64_t before = shared_signin::read_signed_out_at(dir());
    ChildRun r = run("signout", c.env);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, c.line);
    EXPECT_EQ(r.err, "");
    EXPECT_GT(shared_signin::read_signed_out_at(dir()), before);
    EXPECT_FALSE(fs::exists(dir() + "/device.lock"));
  }
}

TEST_F(SigninCli, AFolderOthersCanWriteIsNotUsed) {
  fs::create_directories(dir());
  ::chmod(dir().c_str(), 01777);
  write_text(dir() + "/signed-out-at", "99\n");
  ChildRun r = run("signout", {"SIGNIN_TEST_RECORD=" + record_json()});
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "[moxel-signin] sign-in folder not used: " + dir() +
                       " can be written by other users\nshared sign-in: sign-out failed (busy)\n");
  EXPECT_EQ(read_text(dir() + "/signed-out-at"), "99\n");
  EXPECT_FALSE(fs::exists(dir() + "/device.lock"));
}

TEST_F(SigninCli, AFailedSignOutGoesToStandardErrorWithStatusTwo) {
  {
    ChildRun r = run("signout", {"SIGNIN_TEST_RECORD=" + record_json(), "SIGNIN_TEST_VAULT_FAILS=locked"});
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "shared sign-in: sign-out failed (no-vault)\n");
  }
  {
    // This process holds the lock; the child gives up after 3 seconds.
    auto held = shared_signin::lock_device(dir(), std::chrono::seconds(1));
    ASSERT_TRUE(held);
    ChildRun r = run("signout");
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "shared sign-in: sign-out failed (busy)\n");
    EXPECT_EQ(shared_signin::read_signed_out_at(dir()), 0);
  }
}

}  // namespace
