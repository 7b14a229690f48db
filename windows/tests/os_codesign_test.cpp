// The code-signature check over WinVerifyTrust: what carries no valid
// signature is refused.
#include <gtest/gtest.h>

#include <string>

#include "os/codesign.h"
#include "os/system.h"
#include "test_support.h"

namespace {

TEST(WindowsCodeSignature, RefusesWhatIsNotValidlySigned) {
  win_test::TempDir dir;
  win_test::write_text(dir / "setup.exe", "MZ not really a program");
  win_test::write_text(dir / "setup.msi", "");
  auto self = os::current_exe();
  ASSERT_TRUE(self.ok());
  // This test program itself is an unsigned executable.
  for (const std::string& path : {*self, dir / "setup.exe", dir / "setup.msi", dir / "missing.exe", dir.path(),
                                  std::string(), std::string("\xFF.exe")}) {
    SCOPED_TRACE(path);
    auto st = os::verify_code_signature(path);
    ASSERT_FALSE(st.ok());
    EXPECT_FALSE(st.error().empty());
  }
  EXPECT_EQ(os::verify_code_signature(*self).error(), "code signature missing");
}

}  // namespace
