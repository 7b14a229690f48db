// Code-signature check of downloaded executables and installers.
#pragma once

#include <string>
#include <string_view>

#include "os/result.h"

namespace os {

// Success only when the file carries a valid signature of an accepted signer.
// Where the platform has no signature service the check fails closed.
// It lives in a library of its own (moxel_codesign) so that test programs
// can link a stand-in instead; the shell's executable always links the real one.
// On Linux the real one always fails: "code signature cannot be verified on
// this system". The stand-in (moxel_codesign_fake) accepts a regular file
// whose last bytes are kTestSignatureMark, else fails: "code signature not
// valid". Like a real signature, that mark lives in the file's own bytes.
Status verify_code_signature(const std::string& path);

// The stand-in's signature (test programs only).
inline constexpr std::string_view kTestSignatureMark = "MOXEL-TEST-SIGNED";

}  // namespace os
