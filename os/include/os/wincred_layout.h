// How a vault entry is laid out as a Windows generic credential. This layout
// is shared with the maker's other desktop apps, so it is fixed:
//   target name  account + "." + service   ("shared.ir.moxel.desktop.signin")
//   user name    account
//   persistence  CRED_PERSIST_ENTERPRISE
//   blob         the secret as UTF-16LE, no terminating zero
// Portable so it is tested on every build; vault_windows.cpp uses it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "os/result.h"
#include "os/vault.h"

namespace os {

inline constexpr std::uint32_t WINCRED_TYPE_GENERIC = 1;            // CRED_TYPE_GENERIC
inline constexpr std::uint32_t WINCRED_PERSIST_ENTERPRISE = 3;      // CRED_PERSIST_ENTERPRISE
inline constexpr std::size_t WINCRED_MAX_BLOB_BYTES = 5 * 512;      // CRED_MAX_CREDENTIAL_BLOB_SIZE

std::string wincred_target_name(const VaultEntry& entry);
std::string wincred_user_name(const VaultEntry& entry);

// The secret as the credential's blob. Fails on text that is not UTF-8 and
// on a blob over WINCRED_MAX_BLOB_BYTES, which the Credential Manager would
// refuse (better no record than a cut one).
Result<std::vector<std::uint8_t>> encode_wincred_blob(const std::string& secret);
// The reverse; an odd byte count or invalid UTF-16 is an error.
Result<std::string> decode_wincred_blob(const std::uint8_t* data, std::size_t size);

// Strict conversions between UTF-8 and UTF-16 (no lone surrogates, no
// overlong or out-of-range UTF-8).
Result<std::u16string> utf8_to_utf16(const std::string& text);
Result<std::string> utf16_to_utf8(const std::u16string& text);

}  // namespace os
