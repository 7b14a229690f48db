// The vault over the Windows Credential Manager: one generic credential per
// entry, laid out as wincred_layout.h fixes. The Credential Manager answers
// locally and at once, so no deadline is needed here. The blob limit is
// checked here before writing: not every implementation of CredWriteW
// enforces it (wine's does not), and a cut record is worse than none.
#ifndef UNICODE
#define UNICODE
#endif
#include <windows.h>
#include <wincred.h>

#include <string>
#include <vector>

#include "os/system.h"
#include "os/vault.h"
#include "os/wincred_layout.h"
#include "vault_platform.h"

namespace os::platform {

// The portable layout names the SDK's values; they must agree.
static_assert(WINCRED_TYPE_GENERIC == CRED_TYPE_GENERIC);
static_assert(WINCRED_PERSIST_ENTERPRISE == CRED_PERSIST_ENTERPRISE);
// (mingw-w64's wincred.h still gives CRED_MAX_CREDENTIAL_BLOB_SIZE as 512,
// the limit of old systems; today's is 5 * 512, WINCRED_MAX_BLOB_BYTES.)

namespace {

Result<std::wstring> wide(const std::string& text) {
  auto u16 = utf8_to_utf16(text);
  if (!u16) return error("vault entry names must be UTF-8 text");
  if (u16->find(u'\0') != std::u16string::npos) return error("vault entry names must not hold a NUL character");
  return std::wstring(u16->begin(), u16->end());
}

Error last_error() { return error(error_text(static_cast<int>(GetLastError()))); }

}  // namespace

Result<VaultSecret> vault_load(const VaultEntry& entry) {
  auto target = wide(wincred_target_name(entry));
  if (!target) return std::move(target).take_error();
  PCREDENTIALW cred = nullptr;
  if (!CredReadW(target->c_str(), CRED_TYPE_GENERIC, 0, &cred)) {
    DWORD code = GetLastError();
    if (code == ERROR_NOT_FOUND) return VaultSecret{};
    return error(error_text(static_cast<int>(code)));
  }
  auto text = decode_wincred_blob(cred->CredentialBlob, cred->CredentialBlobSize);
  CredFree(cred);
  if (!text) return std::move(text).take_error();
  return VaultSecret{VaultLoad::Found, std::move(*text)};
}

Status vault_store(const VaultEntry& entry, const std::string& secret) {
  auto target = wide(wincred_target_name(entry));
  if (!target) return std::move(target).take_error();
  auto user = wide(wincred_user_name(entry));
  if (!user) return std::move(user).take_error();
  // Refuses a secret over the blob limit before anything is written.
  auto blob = encode_wincred_blob(secret);
  if (!blob) return std::move(blob).take_error();

  CREDENTIALW cred = {};
  cred.Type = CRED_TYPE_GENERIC;
  cred.TargetName = target->data();
  cred.UserName = user->data();
  cred.Persist = CRED_PERSIST_ENTERPRISE;
  cred.CredentialBlobSize = static_cast<DWORD>(blob->size());
  cred.CredentialBlob = blob->empty() ? nullptr : blob->data();
  if (!CredWriteW(&cred, 0)) return last_error();
  return {};
}

Status vault_delete(const VaultEntry& entry) {
  auto target = wide(wincred_target_name(entry));
  if (!target) return std::move(target).take_error();
  if (!CredDeleteW(target->c_str(), CRED_TYPE_GENERIC, 0)) {
    DWORD code = GetLastError();
    if (code == ERROR_NOT_FOUND) return {};
    return error(error_text(static_cast<int>(code)));
  }
  return {};
}

}  // namespace os::platform
