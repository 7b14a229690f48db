#include "main/installer_name.h"

#include <gtest/gtest.h>

namespace shell {
namespace {

struct NameCase {
  std::string proposed;
  std::string expected;  // the kept name, or the error text
  bool ok;
};

TEST(CheckInstallerName, Table) {
  const std::string a124(124, 'a');
  const std::vector<NameCase> cases = {
      {"../..\\Setup 2.EXE", "Setup2.EXE", true},
      {"setup.exe.", "setup.exe", true},
      {"...exe", "unsupported installer kind", false},
      {"\xd8\xaa\xd8\xb3\xd8\xaa.exe", "unsupported installer kind", false},  // non-ASCII letters only
      {"downloads/", "bad installer name", false},
      {"downloads\\", "bad installer name", false},
      {"", "bad installer name", false},
      {"...", "bad installer name", false},
      {"\xd8\xaa\xd8\xb3\xd8\xaa", "bad installer name", false},
      {a124 + ".exe", a124 + ".exe", true},             // 128 bytes
      {"a" + a124 + ".exe", "bad installer name", false},  // 129 bytes
      {"..." + a124 + ".exe...", a124 + ".exe", true},  // dots go before the length test
      {"C:\\Users\\x\\Moxel Setup (1).exe", "MoxelSetup1.exe", true},
      {"https://dl.example/a/b.msi", "b.msi", true},
      {"App.MsI", "App.MsI", true},
      {"tool.AppImage", "tool.AppImage", true},
      {"tool.appimage", "tool.appimage", true},
      {"pkg_1.0-2.DEB", "pkg_1.0-2.DEB", true},
      {"a..exe", "a..exe", true},
      {std::string("a.e\0xe", 6), "a.exe", true},
      {"notes.txt", "unsupported installer kind", false},
      {"setup.exe.zip", "unsupported installer kind", false},
      {"exe", "unsupported installer kind", false},
      {".deb", "unsupported installer kind", false},
      // Windows opens a device for these, whatever the suffix.
      {"CON.exe", "bad installer name", false},
      {"prn.msi", "bad installer name", false},
      {"Aux.AppImage", "bad installer name", false},
      {"nul.tar.deb", "bad installer name", false},
      {"COM1.exe", "bad installer name", false},
      {"com0.exe", "bad installer name", false},
      {"lPt9.Exe", "bad installer name", false},
      {"..\\NUL .exe", "bad installer name", false},
      {"con..exe", "bad installer name", false},
      {"CONSOLE.exe", "CONSOLE.exe", true},
      {"COM10.exe", "COM10.exe", true},
      {"LPT.exe", "LPT.exe", true},
      {"aux-setup.exe", "aux-setup.exe", true},
      {"setup.con.exe", "setup.con.exe", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.proposed));
    auto got = check_installer_name(c.proposed);
    ASSERT_EQ(got.ok(), c.ok) << (got.ok() ? *got : got.error());
    EXPECT_EQ(got.ok() ? *got : got.error(), c.expected);
  }
}

}  // namespace
}  // namespace shell
