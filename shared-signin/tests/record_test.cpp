// The shared record: its rules, its JSON form, and the vault entry behind it.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "os/memory_vault.h"
#include "shared_signin/folder.h"
#include "shared_signin/record.h"
#include "shared_signin/store.h"

namespace shared_signin {
namespace {

const std::string kToken16 = "abcdefghijklmnop";

TEST(NewSharedRecord, KeepsTheRulesOfUserIdAndToken) {
  struct Case {
    std::string user_id;
    std::string token;
    bool accepted;
  };
  const Case cases[] = {
      {std::string(64, 'u'), kToken16, true},
      {std::string(65, 'u'), kToken16, false},
      {"", kToken16, false},
      {"Az09-_", kToken16, true},
      {"user.name", kToken16, false},
      {"user name", kToken16, false},
      {"u", std::string(15, 't'), false},
      {"u", std::string(16, 't'), true},
      {"u", std::string(4096, 't'), true},
      {"u", std::string(4097, 't'), false},
      {"u", "AZaz09+-./=_~aaaa", true},
      {"u", kToken16 + " ", false},
      {"u", kToken16 + "%", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("user id of " + std::to_string(c.user_id.size()) + " bytes, token \"" + c.token.substr(0, 20) +
                 "\" of " + std::to_string(c.token.size()));
    auto record = new_shared_record(c.user_id, c.token);
    ASSERT_EQ(record.has_value(), c.accepted);
    if (record) {
      EXPECT_EQ(record->v, 1);
      EXPECT_EQ(record->user_id, c.user_id);
      EXPECT_EQ(record->refresh_token, c.token);
    }
  }
}

TEST(NewSharedRecord, IsStampedWithTheCurrentTime) {
  std::int64_t before = now_ms();
  auto record = new_shared_record("u1", kToken16);
  std::int64_t after = now_ms();
  ASSERT_TRUE(record);
  EXPECT_GE(record->updated_at, before);
  EXPECT_LE(record->updated_at, after);
  EXPECT_GT(before, 1'600'000'000'000);  // milliseconds, not seconds
}

TEST(HasNonTokenByte, FindsBytesOutsideTheTokenAlphabet) {
  EXPECT_FALSE(has_non_token_byte(""));
  EXPECT_FALSE(has_non_token_byte("AZaz09+-./=_~"));
  for (std::string bad : std::initializer_list<std::string>{" ", "%", "\"", "a\nb", "\x80", std::string(1, '\0'), ",", "é"}) {
    EXPECT_TRUE(has_non_token_byte("abc" + bad)) << bad;
  }
}

TEST(RecordToJson, WritesCompactMembersInOrder) {
  SharedRecord r{1, "u-1", "tok+/=en_________", 1700000000123};
  EXPECT_EQ(record_to_json(r),
            R"({"v":1,"user_id":"u-1","refresh_token":"tok+/=en_________","updated_at":1700000000123})");
  // Texts are escaped; a text that is not UTF-8 cannot be written at all.
  EXPECT_EQ(record_to_json({1, "a\"b\\", "t", -5}), R"({"v":1,"user_id":"a\"b\\","refresh_token":"t","updated_at":-5})");
  EXPECT_EQ(record_to_json({1, "\xff", "t", 0}), "");
}

class RecordStore : public ::testing::Test {
 protected:
  RecordStore() : use_(&vault_) { ctx_ = make_shared_signin("/nonexistent/unused"); }

  os::VaultEntry entry() const { return {ctx_.vault_service, ctx_.vault_account}; }

  os::MemoryVault vault_;
  os::ScopedVaultBackend use_;
  SharedSignin ctx_;
};

TEST_F(RecordStore, UsesTheSharedEntryNames) {
  EXPECT_EQ(ctx_.vault_service, "ir.moxel.desktop.signin");
  EXPECT_EQ(ctx_.vault_account, "shared");
}

TEST_F(RecordStore, ReadsTheAcceptedShapesAndNothingElse) {
  const std::string t = kToken16;
  struct Case {
    const char* what;
    std::string stored;
    std::optional<std::int64_t> updated_at;  // none: loads as no record
  };
  const Case cases[] = {
      {"members in order", R"({"v":1,"user_id":"u1","refresh_token":")" + t + R"(","updated_at":42})", 42},
      {"any order, extra member, no updated_at",
       R"({"refresh_token":")" + t + R"(","extra":{"a":[1,{"b":null}]},"user_id":"u1","v":1})", 0},
      {"version 2", R"({"refresh_token":")" + t + R"(","extra":true,"user_id":"u1","v":2})", std::nullopt},
      {"array form", R"([1,"u1",")" + t + R"(",7])", 7},
      {"short array", R"([1,"u1",")" + t + R"("])", std::nullopt},
      {"long array", R"([1,"u1",")" + t + R"(",7,8])", std::nullopt},
      {"repeated member", R"({"v":1,"user_id":"u1","user_id":"u2","refresh_token":")" + t + R"("})",
       std::nullopt},
      {"repeated unknown member", R"({"v":1,"x":1,"x":2,"user_id":"u1","refresh_token":")" + t + R"("})",
       std::nullopt},
      {"trailing text", R"({"v":1,"user_id":"u1","refresh_token":")" + t + R"("} x)", std::nullopt},
      {"trailing white space", " {\"v\":1,\"user_id\":\"u1\",\"refresh_token\":\"" + t + "\"} \n\t", 0},
      {"NUL after the object", std::string(R"({"v":1,"user_id":"u1","refresh_token":")") + t + "\"}" +
                                   std::string(1, '\0'), std::nullopt},
      {"negative updated_at", R"({"v":1,"user_id":"u1","refresh_token":")" + t + R"(","updated_at":-3})", -3},
      {"fractional updated_at", R"({"v":1,"user_id":"u1","refresh_token":")" + t + R"(","updated_at":1.5})",
       std::nullopt},
      {"null updated_at", R"({"v":1,"user_id":"u1","refresh_token":")" + t + R"(","updated_at":null})",
       std::nullopt},
      {"v as text", R"({"v":"1","user_id":"u1","refresh_token":")" + t + R"("})", std::nullopt},
      {"v as 1.0", R"({"v":1.0,"user_id":"u1","refresh_token":")" + t + R"("})", std::nullopt},
      {"v of 257", R"({"v":257,"user_id":"u1","refresh_token":")" + t + R"("})", std::nullopt},
      {"user id missing", R"({"v":1,"refresh_token":")" + t + R"("})", std::nullopt},
      {"user id a number", R"({"v":1,"user_id":5,"refresh_token":")" + t + R"("})", std::nullopt},
      {"user id with a dot", R"({"v":1,"user_id":"u.1","refresh_token":")" + t + R"("})", std::nullopt},
      {"token of 15 bytes", R"({"v":1,"user_id":"u1","refresh_token":"abcdefghijklmno"})", std::nullopt},
      {"a bare string", R"("u1")", std::nullopt},
      {"empty", "", std::nullopt},
      {"not JSON", "v=1;user=u1", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    vault_.put(entry(), c.stored);
    auto loaded = load_record(ctx_);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    ASSERT_EQ(loaded->has_value(), c.updated_at.has_value());
    if (c.updated_at) {
      EXPECT_EQ((*loaded)->v, 1);
      EXPECT_EQ((*loaded)->user_id, "u1");
      EXPECT_EQ((*loaded)->refresh_token, t);
      EXPECT_EQ((*loaded)->updated_at, *c.updated_at);
    }
  }
}

TEST_F(RecordStore, StoresLoadsAndDeletes) {
  auto missing = load_record(ctx_);
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->has_value());

  auto record = new_shared_record("user_7", kToken16);
  ASSERT_TRUE(record);
  std::string json = record_to_json(*record);
  ASSERT_TRUE(store_record(ctx_, json).ok());
  EXPECT_EQ(vault_.get(entry()), json);

  auto loaded = load_record(ctx_);
  ASSERT_TRUE(loaded.ok());
  ASSERT_TRUE(loaded->has_value());
  EXPECT_EQ((*loaded)->user_id, "user_7");
  EXPECT_EQ((*loaded)->updated_at, record->updated_at);

  ASSERT_TRUE(store_record(ctx_, "replaced").ok());
  EXPECT_EQ(vault_.get(entry()), "replaced");

  EXPECT_TRUE(delete_record(ctx_).ok());
  EXPECT_FALSE(vault_.get(entry()).has_value());
  EXPECT_TRUE(delete_record(ctx_).ok());  // no entry is success too
}

TEST_F(RecordStore, PassesTheVaultsFailureOn) {
  vault_.put(entry(), record_to_json(*new_shared_record("u1", kToken16)));
  vault_.fail_with("the collection is locked");
  auto loaded = load_record(ctx_);
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error(), "the collection is locked");
  EXPECT_EQ(store_record(ctx_, "{}").error(), "the collection is locked");
  EXPECT_EQ(delete_record(ctx_).error(), "the collection is locked");
}

TEST_F(RecordStore, RefusesAnEntryWithoutNames) {
  ctx_.vault_account.clear();
  EXPECT_FALSE(open_vault_entry(ctx_).ok());
  EXPECT_FALSE(load_record(ctx_).ok());
  EXPECT_FALSE(store_record(ctx_, "{}").ok());
  EXPECT_EQ(vault_.calls(), 0u);
}

}  // namespace
}  // namespace shared_signin
