// The Windows credential layout and the in-memory vault: no service needed.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "os/memory_vault.h"
#include "os/vault.h"
#include "os/wincred_layout.h"

namespace {

std::vector<std::uint8_t> bytes(std::initializer_list<int> list) {
  std::vector<std::uint8_t> v;
  for (int b : list) v.push_back(static_cast<std::uint8_t>(b));
  return v;
}

TEST(WincredLayout, NamesOfTheSharedSigninEntry) {
  os::VaultEntry entry{"ir.moxel.desktop.signin", "shared"};
  EXPECT_EQ(os::wincred_target_name(entry), "shared.ir.moxel.desktop.signin");
  EXPECT_EQ(os::wincred_user_name(entry), "shared");
  EXPECT_EQ(os::WINCRED_PERSIST_ENTERPRISE, 3u);
  EXPECT_EQ(os::WINCRED_MAX_BLOB_BYTES, 2560u);
}

TEST(WincredLayout, EncodesAsUtf16LittleEndianWithoutTerminator) {
  struct Case {
    std::string text;
    std::vector<std::uint8_t> blob;
  };
  const Case cases[] = {
      {"", {}},
      {"{\"v\":1}", bytes({'{', 0, '"', 0, 'v', 0, '"', 0, ':', 0, '1', 0, '}', 0})},
      {"\xD8\xA2", bytes({0x22, 0x06})},                     // U+0622, two UTF-8 bytes
      {"\xE2\x82\xAC", bytes({0xAC, 0x20})},                 // U+20AC, three
      {"\xF0\x9F\x98\x80", bytes({0x3D, 0xD8, 0x00, 0xDE})},  // U+1F600, a surrogate pair
  };
  for (const auto& c : cases) {
    auto blob = os::encode_wincred_blob(c.text);
    ASSERT_TRUE(blob.ok()) << c.text << ": " << blob.error();
    EXPECT_EQ(*blob, c.blob) << c.text;
    auto back = os::decode_wincred_blob(blob->data(), blob->size());
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, c.text);
  }
}

TEST(WincredLayout, BlobLimitIsCheckedBeforeWriting) {
  // 1280 UTF-16 units fill the 2560 bytes exactly; one more unit is refused.
  auto at_limit = os::encode_wincred_blob(std::string(1280, 'a'));
  ASSERT_TRUE(at_limit.ok()) << at_limit.error();
  EXPECT_EQ(at_limit->size(), 2560u);

  auto over = os::encode_wincred_blob(std::string(1281, 'a'));
  ASSERT_FALSE(over.ok());
  EXPECT_NE(over.error().find("2562"), std::string::npos) << over.error();

  // Units, not characters, count: 1279 letters and one surrogate pair are 1281.
  auto pair_over = os::encode_wincred_blob(std::string(1279, 'a') + "\xF0\x9F\x98\x80");
  EXPECT_FALSE(pair_over.ok());
  // 1280 two-byte UTF-8 letters are 2560 UTF-8 bytes but still 1280 units.
  std::string persian;
  for (int i = 0; i < 1280; ++i) persian += "\xD8\xA2";
  EXPECT_TRUE(os::encode_wincred_blob(persian).ok());
}

TEST(WincredLayout, RefusesBadInput) {
  const std::string bad_utf8[] = {
      "\xFF",              // never valid
      "\xC3",              // cut short
      "\xC0\xAF",          // overlong "/"
      "\xED\xA0\x80",      // a surrogate written as UTF-8
      "\xF4\x90\x80\x80",  // past U+10FFFF
  };
  for (const auto& s : bad_utf8) {
    auto r = os::encode_wincred_blob(s);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "the secret is not valid UTF-8 text");
  }
  const std::vector<std::uint8_t> bad_blobs[] = {
      bytes({'a', 0, 'b'}),                    // odd length
      bytes({0x3D, 0xD8}),                     // lone high surrogate at the end
      bytes({0x3D, 0xD8, 'a', 0}),             // high surrogate before a letter
      bytes({0x00, 0xDE, 'a', 0}),             // lone low surrogate
  };
  for (const auto& b : bad_blobs) {
    auto r = os::decode_wincred_blob(b.data(), b.size());
    EXPECT_FALSE(r.ok()) << b.size();
  }
}

TEST(MemoryVault, ServesTheVaultCallsWhileInstalled) {
  os::MemoryVault vault;
  os::ScopedVaultBackend use(&vault);
  os::VaultEntry entry{"svc", "acct"};

  auto missing = os::vault_load(entry);
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(missing->kind, os::VaultLoad::Missing);

  ASSERT_TRUE(os::vault_store(entry, "one").ok());
  ASSERT_TRUE(os::vault_store(entry, "two").ok());
  auto found = os::vault_load(entry);
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found->kind, os::VaultLoad::Found);
  EXPECT_EQ(found->secret, "two");
  EXPECT_EQ(vault.get(entry), "two");
  // Entries differing in either name are apart.
  EXPECT_EQ(os::vault_load({"svc", "other"})->kind, os::VaultLoad::Missing);
  EXPECT_EQ(os::vault_load({"other", "acct"})->kind, os::VaultLoad::Missing);

  ASSERT_TRUE(os::vault_delete(entry).ok());
  ASSERT_TRUE(os::vault_delete(entry).ok());  // already gone: still success
  EXPECT_FALSE(vault.get(entry).has_value());
  EXPECT_EQ(vault.calls(), 8u);
}

TEST(MemoryVault, FailingVaultChangesNothing) {
  os::MemoryVault vault;
  os::ScopedVaultBackend use(&vault);
  os::VaultEntry entry{"svc", "acct"};
  vault.put(entry, "kept");
  vault.fail_with("the keyring is locked");

  auto load = os::vault_load(entry);
  ASSERT_FALSE(load.ok());
  EXPECT_EQ(load.error(), "the keyring is locked");
  EXPECT_EQ(os::vault_store(entry, "new").error(), "the keyring is locked");
  EXPECT_EQ(os::vault_delete(entry).error(), "the keyring is locked");
  EXPECT_EQ(vault.get(entry), "kept");

  vault.stop_failing();
  EXPECT_EQ(os::vault_load(entry)->secret, "kept");
}

TEST(MemoryVault, SafeFromManyThreads) {
  os::MemoryVault vault;
  os::ScopedVaultBackend use(&vault);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 500; ++i) {
        os::VaultEntry e{"svc", std::to_string(t) + "-" + std::to_string(i % 10)};
        (void)os::vault_store(e, std::to_string(i));
        (void)os::vault_load(e);
        if (i % 3 == 0) (void)os::vault_delete(e);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(vault.calls(), 8u * (500 + 500 + 167));
  EXPECT_LE(vault.size(), 80u);
}

}  // namespace
