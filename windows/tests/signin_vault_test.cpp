// The shared record through the real Credential Manager: a round trip, and
// a record too long for a credential blob refused without touching the one
// stored before.
#include <gtest/gtest.h>

#include "os/system.h"
#include "shared_signin/store.h"

namespace shared_signin {
namespace {

class WindowsRecordVault : public ::testing::Test {
 protected:
  WindowsRecordVault() {
    // An entry of its own, so a real shared sign-in is never touched.
    ctx_ = make_shared_signin("C:\\nonexistent\\unused");
    ctx_.vault_service = "ir.moxel.desktop.signin.wintest";
    ctx_.vault_account = "shared-" + std::to_string(os::current_pid());
  }
  ~WindowsRecordVault() override { (void)delete_record(ctx_); }
  SharedSignin ctx_;
};

TEST_F(WindowsRecordVault, StoresLoadsAndDeletesTheRecord) {
  auto record = new_shared_record("u-1", "ref-0123456789abcd");
  ASSERT_TRUE(record);
  ASSERT_TRUE(store_record(ctx_, record_to_json(*record)).ok());
  auto loaded = load_record(ctx_);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  ASSERT_TRUE(loaded->has_value());
  EXPECT_EQ((*loaded)->user_id, "u-1");
  EXPECT_EQ((*loaded)->refresh_token, "ref-0123456789abcd");
  EXPECT_EQ((*loaded)->updated_at, record->updated_at);

  ASSERT_TRUE(delete_record(ctx_).ok());
  auto gone = load_record(ctx_);
  ASSERT_TRUE(gone.ok()) << gone.error();
  EXPECT_FALSE(gone->has_value());
  EXPECT_TRUE(delete_record(ctx_).ok());
}

TEST_F(WindowsRecordVault, ARecordPastTheBlobLimitIsRefusedAndTheOldOneStays) {
  auto old_record = new_shared_record("u-1", "ref-0123456789abcd");
  ASSERT_TRUE(old_record);
  ASSERT_TRUE(store_record(ctx_, record_to_json(*old_record)).ok());

  // A valid record (tokens may hold up to 4,096 bytes) whose JSON text is
  // more than 1,280 UTF-16 units: more than 2,560 bytes as a blob.
  auto long_record = new_shared_record("u-2", std::string(1300, 't'));
  ASSERT_TRUE(long_record);
  const std::string json = record_to_json(*long_record);
  ASSERT_GT(json.size() * 2, 2560u);
  auto st = store_record(ctx_, json);
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().find("too long"), std::string::npos) << st.error();

  auto loaded = load_record(ctx_);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  ASSERT_TRUE(loaded->has_value());
  EXPECT_EQ((*loaded)->user_id, "u-1");
}

}  // namespace
}  // namespace shared_signin
