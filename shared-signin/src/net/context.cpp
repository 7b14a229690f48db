#include "shared_signin/context.h"

#include "shared_signin/folder.h"

namespace shared_signin {

VaultNames vault_names() { return VaultNames{"ir.moxel.desktop.signin", "shared"}; }

SharedSignin make_shared_signin(std::string dir) {
  VaultNames names = vault_names();
  return SharedSignin{std::move(names.service), std::move(names.account), std::move(dir), LOCK_TIMEOUT,
                      signin_http_client()};
}

SharedSignin make_shared_signin() { return make_shared_signin(signin_dir()); }

}  // namespace shared_signin
