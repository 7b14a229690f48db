#include <gtest/gtest.h>

#include "os/codesign.h"

TEST(CodeSignature, FailsClosedOnThisSystem) {
  // Even the running test program is not shown as signed.
  for (const char* path : {"/proc/self/exe", "/bin/sh", "/no/such/file", ""}) {
    auto st = os::verify_code_signature(path);
    ASSERT_FALSE(st.ok()) << path;
    EXPECT_EQ(st.error(), "code signature cannot be verified on this system");
  }
}
