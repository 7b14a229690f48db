// This system offers no code-signature service for executables and
// installers, so nothing can be shown to be signed: the check fails closed.
#include "os/codesign.h"

namespace os {

Status verify_code_signature(const std::string& path) {
  (void)path;
  return error("code signature cannot be verified on this system");
}

}  // namespace os
