#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "os/codesign.h"
#include "test_support/files.h"

TEST(CodeSignatureStandIn, SignedWhenTheFileEndsWithTheMark) {
  test_support::TempDir temp;
  ASSERT_FALSE(temp.path().empty());
  const std::string dir = temp.path();
  const std::string mark(os::kTestSignatureMark);
  const std::string file = dir + "/setup.exe";
  struct Case {
    std::string bytes;
    bool ok;
  };
  for (const Case& c : {Case{"MZ", false}, Case{"MZ" + mark, true}, Case{mark, true}, Case{mark + "x", false},
                        Case{mark.substr(1), false}, Case{"", false}}) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.bytes;
    auto st = os::verify_code_signature(file);
    EXPECT_EQ(st.ok(), c.ok) << c.bytes;
    if (!c.ok) {
      EXPECT_EQ(st.error(), "code signature not valid");
    }
  }
  // The mark moves with the file.
  std::filesystem::rename(file, dir + "/moved.exe");
  EXPECT_FALSE(os::verify_code_signature(file).ok());
  std::ofstream(dir + "/moved.exe", std::ios::binary | std::ios::trunc) << "MZ" << mark;
  EXPECT_TRUE(os::verify_code_signature(dir + "/moved.exe").ok());
  // A folder is not signed.
  std::filesystem::create_directory(dir + "/d");
  EXPECT_FALSE(os::verify_code_signature(dir + "/d").ok());
}
