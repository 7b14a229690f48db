// One round through the real Secret Service. Needs a session bus with a
// Secret Service (scripts/test-session provides one); skipped without a bus,
// except under CI, where a missing bus is a failure.
#include <gtest/gtest.h>

#include "os/system.h"
#include "shared_signin/store.h"

namespace shared_signin {
namespace {

TEST(RealVault, StoresLoadsAndDeletesTheRecord) {
  if (!os::env_var("DBUS_SESSION_BUS_ADDRESS")) {
    if (os::env_var("CI")) FAIL() << "CI is set but there is no session bus";
    GTEST_SKIP() << "no session bus";
  }
  // An entry of its own, so a developer's real shared sign-in is never touched.
  SharedSignin ctx = make_shared_signin("/nonexistent/unused");
  ctx.vault_service = "ir.moxel.desktop.signin.test";
  ctx.vault_account = "shared-" + std::to_string(os::current_pid());

  auto record = new_shared_record("u-1", "ref-0123456789abcd");
  ASSERT_TRUE(record);
  ASSERT_TRUE(store_record(ctx, record_to_json(*record)).ok());

  auto loaded = load_record(ctx);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  ASSERT_TRUE(loaded->has_value());
  EXPECT_EQ((*loaded)->user_id, "u-1");
  EXPECT_EQ((*loaded)->refresh_token, "ref-0123456789abcd");
  EXPECT_EQ((*loaded)->updated_at, record->updated_at);

  ASSERT_TRUE(delete_record(ctx).ok());
  auto gone = load_record(ctx);
  ASSERT_TRUE(gone.ok()) << gone.error();
  EXPECT_FALSE(gone->has_value());
  EXPECT_TRUE(delete_record(ctx).ok());
}

}  // namespace
}  // namespace shared_signin
