// The code-signature check over WinVerifyTrust: the file's Authenticode
// signature must be present and chain to a root the system trusts. The
// check runs without any user interface and without fetching revocation
// data over the network.
#include <windows.h>
#include <softpub.h>
#include <wintrust.h>

#include <string>

#include "os/codesign.h"
#include "wide_windows.h"

namespace os {

Status verify_code_signature(const std::string& path) {
  auto wide = win::to_wide(path);
  if (!wide || path.empty() || wide->find(L'\0') != std::wstring::npos) return error("code signature not valid");

  WINTRUST_FILE_INFO file{};
  file.cbStruct = sizeof file;
  file.pcwszFilePath = wide->c_str();

  WINTRUST_DATA data{};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;

  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  LONG status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);

  data.dwStateAction = WTD_STATEACTION_CLOSE;
  (void)WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);

  if (status == ERROR_SUCCESS) return {};
  if (status == TRUST_E_NOSIGNATURE) return error("code signature missing");
  return error("code signature not valid");
}

}  // namespace os
