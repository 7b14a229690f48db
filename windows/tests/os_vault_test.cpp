// The vault over the real Credential Manager: round trips, the raw
// credential as the maker's other apps read it, credentials they wrote, and
// the blob limit that our code must enforce.
#include <gtest/gtest.h>
#include <windows.h>
#include <wincred.h>

#include <string>
#include <vector>

#include "os/vault.h"
#include "os/wincred_layout.h"
#include "test_support.h"

namespace {

// Names of our own, so a run on a real machine leaves its sign-in alone.
const os::VaultEntry kEntry{"ir.moxel.desktop.signin.wintest", "shared"};
const wchar_t kTarget[] = L"shared.ir.moxel.desktop.signin.wintest";

struct RawCredential {
  DWORD type = 0;
  std::wstring target, user;
  DWORD persist = 0;
  std::vector<unsigned char> blob;
};

std::optional<RawCredential> read_raw(const wchar_t* target) {
  PCREDENTIALW c = nullptr;
  if (!CredReadW(target, CRED_TYPE_GENERIC, 0, &c)) return std::nullopt;
  RawCredential r;
  r.type = c->Type;
  r.target = c->TargetName ? c->TargetName : L"";
  r.user = c->UserName ? c->UserName : L"";
  r.persist = c->Persist;
  r.blob.assign(c->CredentialBlob, c->CredentialBlob + c->CredentialBlobSize);
  CredFree(c);
  return r;
}

bool write_raw(const wchar_t* target, const wchar_t* user, std::vector<unsigned char> blob) {
  CREDENTIALW c{};
  c.Type = CRED_TYPE_GENERIC;
  c.TargetName = const_cast<wchar_t*>(target);
  c.UserName = const_cast<wchar_t*>(user);
  c.Persist = CRED_PERSIST_LOCAL_MACHINE;
  c.CredentialBlobSize = static_cast<DWORD>(blob.size());
  c.CredentialBlob = blob.empty() ? nullptr : blob.data();
  return CredWriteW(&c, 0);
}

std::vector<unsigned char> utf16le(const std::wstring& s) {
  std::vector<unsigned char> out;
  for (wchar_t c : s) {
    out.push_back(static_cast<unsigned char>(c & 0xFF));
    out.push_back(static_cast<unsigned char>((c >> 8) & 0xFF));
  }
  return out;
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

class WindowsVault : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(os::vault_delete(kEntry).ok()); }
  void TearDown() override { (void)os::vault_delete(kEntry); }
};

TEST_F(WindowsVault, StoreLoadReplaceDeleteAndMissing) {
  auto missing = os::vault_load(kEntry);
  ASSERT_TRUE(missing.ok()) << missing.error();
  EXPECT_EQ(missing->kind, os::VaultLoad::Missing);

  ASSERT_TRUE(os::vault_store(kEntry, "{\"v\":1,\"user_id\":\"u1\"}").ok());
  auto first = os::vault_load(kEntry);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->kind, os::VaultLoad::Found);
  EXPECT_EQ(first->secret, "{\"v\":1,\"user_id\":\"u1\"}");

  ASSERT_TRUE(os::vault_store(kEntry, "second").ok());
  EXPECT_EQ(os::vault_load(kEntry)->secret, "second");

  // Another entry of the same service is another credential.
  os::VaultEntry other{kEntry.service, "other"};
  ASSERT_TRUE(os::vault_store(other, "theirs").ok());
  EXPECT_EQ(os::vault_load(kEntry)->secret, "second");
  ASSERT_TRUE(os::vault_delete(other).ok());

  ASSERT_TRUE(os::vault_delete(kEntry).ok());
  EXPECT_EQ(os::vault_load(kEntry)->kind, os::VaultLoad::Missing);
  EXPECT_FALSE(read_raw(kTarget).has_value());
  // Deleting what is not there is success.
  EXPECT_TRUE(os::vault_delete(kEntry).ok());

  // The empty secret is a secret.
  ASSERT_TRUE(os::vault_store(kEntry, "").ok());
  auto empty = os::vault_load(kEntry);
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_EQ(empty->kind, os::VaultLoad::Found);
  EXPECT_EQ(empty->secret, "");
}

TEST_F(WindowsVault, TheRawCredentialHasTheSharedLayout) {
  const std::string json = "{\"v\":1,\"user_id\":\"u-1\",\"refresh_token\":\"caf\xC3\xA9\xF0\x9F\x98\x80\",\"updated_at\":5}";
  ASSERT_TRUE(os::vault_store(kEntry, json).ok());
  auto raw = read_raw(kTarget);
  ASSERT_TRUE(raw.has_value()) << "no generic credential named " << "shared.ir.moxel.desktop.signin.wintest";
  EXPECT_EQ(raw->type, static_cast<DWORD>(CRED_TYPE_GENERIC));
  EXPECT_EQ(raw->target, kTarget);
  EXPECT_EQ(raw->user, L"shared");
  EXPECT_EQ(raw->persist, static_cast<DWORD>(CRED_PERSIST_ENTERPRISE));
  // UTF-16LE, a surrogate pair for U+1F600, no terminating zero.
  EXPECT_EQ(raw->blob, utf16le(L"{\"v\":1,\"user_id\":\"u-1\",\"refresh_token\":\"caf\u00e9\xD83D\xDE00\",\"updated_at\":5}"));
  EXPECT_EQ(raw->blob.size() % 2, 0u);
  ASSERT_GE(raw->blob.size(), 2u);
  EXPECT_NE(raw->blob[raw->blob.size() - 1] | raw->blob[raw->blob.size() - 2], 0);
}

TEST_F(WindowsVault, ReadsWhatAnotherAppWrote) {
  // Another app's credential: other persistence, same target and blob form.
  ASSERT_TRUE(write_raw(kTarget, L"shared", utf16le(L"{\"v\":1,\"n\":\"\u062A\"}")));
  auto loaded = os::vault_load(kEntry);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(loaded->secret, "{\"v\":1,\"n\":\"\xD8\xAA\"}");

  // A blob that is no UTF-16 text is an error, not a record or "missing".
  for (auto blob : {std::vector<unsigned char>{'a', 0, 'b'}, utf16le(std::wstring(1, static_cast<wchar_t>(0xDC00)))}) {
    ASSERT_TRUE(write_raw(kTarget, L"shared", blob));
    auto bad = os::vault_load(kEntry);
    EXPECT_FALSE(bad.ok());
  }
  // Storing over it replaces it with our layout.
  ASSERT_TRUE(os::vault_store(kEntry, "ours").ok());
  auto raw = read_raw(kTarget);
  ASSERT_TRUE(raw.has_value());
  EXPECT_EQ(raw->persist, static_cast<DWORD>(CRED_PERSIST_ENTERPRISE));
  EXPECT_EQ(raw->blob, utf16le(L"ours"));
}

TEST_F(WindowsVault, ABlobOverTheLimitIsRefusedAndChangesNothing) {
  ASSERT_TRUE(os::vault_store(kEntry, "kept").ok());
  struct Case {
    std::string secret;
    bool stored;
  };
  const std::string pair = "\xF0\x9F\x98\x80";  // two UTF-16 units
  const Case cases[] = {
      {std::string(1280, 'a'), true},           // 2,560 bytes exactly
      {std::string(1278, 'a') + pair, true},    // 2,560 bytes
      {std::string(1281, 'a'), false},          // 2,562 bytes
      {std::string(1279, 'a') + pair, false},   // 2,562 bytes, 1,280 characters
      {repeat("\xE2\x82\xAC", 1280), true},   // 3,840 bytes of UTF-8, 2,560 in the blob
      {repeat("\xE2\x82\xAC", 1281), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.secret.size()) + " bytes of UTF-8");
    auto st = os::vault_store(kEntry, c.secret);
    if (c.stored) {
      ASSERT_TRUE(st.ok()) << st.error();
      EXPECT_EQ(read_raw(kTarget)->blob.size(), 2560u);
      ASSERT_TRUE(os::vault_store(kEntry, "kept").ok());
    } else {
      EXPECT_FALSE(st.ok());
      EXPECT_EQ(os::vault_load(kEntry)->secret, "kept");
    }
  }
}

TEST_F(WindowsVault, RefusesSecretsAndNamesThatAreNotText) {
  EXPECT_FALSE(os::vault_store(kEntry, "\xFF\xFE").ok());
  EXPECT_FALSE(os::vault_store({"svc\xFF", "shared"}, "x").ok());
  EXPECT_FALSE(os::vault_store({std::string("svc\0x", 5), "shared"}, "x").ok());
  EXPECT_EQ(os::vault_load(kEntry)->kind, os::VaultLoad::Missing);
}

}  // namespace
