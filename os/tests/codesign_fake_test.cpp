#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "os/codesign.h"

TEST(CodeSignatureStandIn, SignedWhenTheMarkerFileIsBeside) {
  std::string dir = std::filesystem::temp_directory_path().string() + "/os-codesign-XXXXXX";
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  std::string file = dir + "/setup.exe";
  std::ofstream(file) << "MZ";
  EXPECT_EQ(os::verify_code_signature(file).error(), "code signature not valid");
  std::ofstream(file + ".signed");
  EXPECT_TRUE(os::verify_code_signature(file).ok());
  // The marker alone signs nothing, nor does a folder.
  std::filesystem::remove(file);
  EXPECT_EQ(os::verify_code_signature(file).error(), "code signature not valid");
  std::filesystem::create_directory(dir + "/d");
  std::ofstream(dir + "/d.signed");
  EXPECT_FALSE(os::verify_code_signature(dir + "/d").ok());
  std::filesystem::remove_all(dir);
}
