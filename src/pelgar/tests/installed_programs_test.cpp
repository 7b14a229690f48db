#include "pelgar/installed_programs.h"

#include <gtest/gtest.h>

#include "main/tests/download_fixture.h"
#include "page_file.h"

namespace shell {
namespace {

using frame::Json;

TEST(WindowsParentFolder, Table) {
  struct Case {
    std::string path;
    std::optional<std::string> parent;
  };
  for (const Case& c : std::vector<Case>{
           {R"(C:\Program Files\Moxel\App.exe)", R"(C:\Program Files\Moxel)"},
           {R"(C:\Program Files\Moxel\)", R"(C:\Program Files)"},
           {R"(C:\App.exe)", R"(C:\)"},
           {"C:/Moxel/App.exe", "C:/Moxel"},
           {R"(C:\a\\b.exe)", R"(C:\a)"},
           {R"(\\server\share\Moxel\App.exe)", R"(\\server\share\Moxel)"},
           {"App.exe", ""},
           {R"(C:\)", std::nullopt},
           {"C:", std::nullopt},
           {"", std::nullopt},
       }) {
    EXPECT_EQ(windows_parent_folder(c.path), c.parent) << c.path;
  }
}

TEST(FillLocationFromIcon, Table) {
  struct Case {
    Json entry;
    Json location;  // null: no location member after
  };
  const std::vector<Case> cases = {
      {{{"location", ""}, {"icon", R"("C:\Program Files\Moxel\App.exe",0)"}}, R"(C:\Program Files\Moxel)"},
      {{{"location", ""}, {"icon", R"("C:\Program Files\Moxel\App.exe")"}}, R"(C:\Program Files\Moxel)"},
      {{{"location", ""}, {"icon", R"(C:\Moxel\App.exe,1)"}}, R"(C:\Moxel)"},
      {{{"icon", R"(C:\Moxel\App.exe)"}}, R"(C:\Moxel)"},
      {{{"location", R"(D:\Kept)"}, {"icon", R"(C:\Moxel\App.exe)"}}, R"(D:\Kept)"},
      {{{"location", ""}, {"icon", R"(C:\)"}}, ""},
      {{{"location", ""}, {"icon", "App.exe"}}, ""},
      {{{"location", ""}, {"icon", 5}}, ""},
      {{{"name", "no icon"}}, nullptr},
  };
  for (const Case& c : cases) {
    Json entry = c.entry;
    fill_location_from_icon(entry);
    EXPECT_EQ(entry.value("location", Json()), c.location) << c.entry.dump();
  }
}

TEST(ParseListing, Table) {
  const std::string one =
      R"({"key":"MoxelChat","name":"Moxel Chat","version":"2.1","location":"","icon":"\"C:\\Moxel\\Chat.exe\",0"})";
  const Json one_parsed = {{"key", "MoxelChat"},
                           {"name", "Moxel Chat"},
                           {"version", "2.1"},
                           {"location", R"(C:\Moxel)"},
                           {"icon", R"("C:\Moxel\Chat.exe",0)"}};
  struct Case {
    std::string output;
    Json answer;
  };
  const std::vector<Case> cases = {
      {"[" + one + "]\r\n", Json::array({one_parsed})},
      // Some PowerShell versions print a one-element array as the object.
      {"\xEF\xBB\xBF  " + one + "\r\n", Json::array({one_parsed})},
      {"[]", Json::array()},
      {R"([{"key":"a"},7])", Json::parse(R"([{"key":"a"},7])")},
      {"", Json::array()},
      {"Get-ItemProperty : not JSON", Json::array()},
      {"42", Json::array()},
      {R"("text")", Json::array()},
      {"[" + one + "]" + std::string(1, '\0') + "junk", Json::array()},
      // Bytes that are not UTF-8 become U+FFFD instead of failing the parse.
      {"[{\"name\":\"Mo\xffxel\"}]", Json::parse("[{\"name\":\"Mo\xEF\xBF\xBDxel\"}]")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_listing(c.output), c.answer) << ::testing::PrintToString(c.output);
  }
}

TEST(ListingScript, IsOneLineOverTheThreeUninstallKeys) {
  std::string_view script = page_file_list_installed_ps1;
  EXPECT_EQ(script.find('\n'), std::string_view::npos);
  auto machine = script.find(R"('HKLM:\Software\Microsoft\Windows\CurrentVersion\Uninstall\*')");
  auto wow = script.find(R"('HKLM:\Software\WOW6432Node\Microsoft\Windows\CurrentVersion\Uninstall\*')");
  auto user = script.find(R"('HKCU:\Software\Microsoft\Windows\CurrentVersion\Uninstall\*')");
  ASSERT_NE(machine, std::string_view::npos);
  ASSERT_NE(wow, std::string_view::npos);
  ASSERT_NE(user, std::string_view::npos);
  EXPECT_LT(machine, wow);
  EXPECT_LT(wow, user);
  EXPECT_NE(script.find("'موکسل|moxel'"), std::string_view::npos);
  EXPECT_NE(script.find("[Console]::OutputEncoding=[System.Text.Encoding]::UTF8"), std::string_view::npos);
  EXPECT_NE(script.find("ConvertTo-Json -InputObject @($r) -Compress"), std::string_view::npos);
}

class PelgarInstalled : public testing::DownloadFixture {
 protected:
  std::vector<testing::CommandUnderTest> commands() const override {
    return {{"moxel_pelgar_installed", true, moxel_pelgar_installed}};
  }
};

TEST_F(PelgarInstalled, RunsTheScriptAndAnswersAnArray) {
  // One program, printed as a lone object after a byte-order mark.
  fake_program("powershell",
               R"(printf '\357\273\277{"key":"MoxelChat","name":"Moxel Chat","version":"2.1",)"
               R"("location":"","icon":"\\"C:\\\\Moxel\\\\Chat.exe\\",0"}\r\n'; echo oops >&2; exit 1)");
  auto a = call("moxel_pelgar_installed");
  ASSERT_TRUE(a.ok) << a.error;
  ASSERT_TRUE(a.value.is_array()) << a.value.dump();
  ASSERT_EQ(a.value.size(), 1u) << a.value.dump();
  EXPECT_EQ(a.value[0]["location"], R"(C:\Moxel)");
  EXPECT_EQ(a.value[0]["key"], "MoxelChat");

  auto argv = argv_of("powershell");
  ASSERT_TRUE(argv);
  EXPECT_EQ(*argv, (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass",
                                             "-Command", std::string(page_file_list_installed_ps1)}));
  EXPECT_EQ(listing_command().creation_flags, os::CREATE_NO_WINDOW);
}

TEST_F(PelgarInstalled, NoPowerShellAnswersAnEmptyArray) {
  auto a = call("moxel_pelgar_installed");
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value, Json::array());
}

}  // namespace
}  // namespace shell
