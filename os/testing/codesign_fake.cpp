// A stand-in for the code-signature check, for test programs only
// (library moxel_codesign_fake; the shell's executable links moxel_codesign).
//
// A file counts as validly signed when it exists and a file named like it
// plus ".signed" exists beside it:
//   /tmp/x/setup.exe + /tmp/x/setup.exe.signed  -> success
//   /tmp/x/setup.exe alone, or no such file       -> "code signature not valid"
#include <sys/stat.h>

#include "os/codesign.h"

namespace os {

Status verify_code_signature(const std::string& path) {
  struct stat st{};
  if (!path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      ::stat((path + ".signed").c_str(), &st) == 0) {
    return {};
  }
  return error("code signature not valid");
}

}  // namespace os
