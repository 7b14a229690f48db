#include <gtest/gtest.h>
#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "os/system.h"
#include "test_support/env.h"

namespace {

using test_support::ScopedEnv;

TEST(Environment, SetEmptyAndUnsetAreDistinct) {
  ScopedEnv env;
  env.set("MOXEL_OS_TEST_VAR", std::nullopt);
  EXPECT_EQ(os::env_var("MOXEL_OS_TEST_VAR"), std::nullopt);
  os::set_env_var("MOXEL_OS_TEST_VAR", "");
  EXPECT_EQ(os::env_var("MOXEL_OS_TEST_VAR"), "");
  os::set_env_var("MOXEL_OS_TEST_VAR", "a=b \xD8\xAA");
  EXPECT_EQ(os::env_var("MOXEL_OS_TEST_VAR"), "a=b \xD8\xAA");
  os::unset_env_var("MOXEL_OS_TEST_VAR");
  EXPECT_EQ(os::env_var("MOXEL_OS_TEST_VAR"), std::nullopt);
}

TEST(Environment, ConcurrentReadsAndWrites) {
  // Writers grow the environment (which moves it) while readers read it.
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 400; ++i) {
        std::string name = "MOXEL_OS_RACE_" + std::to_string(t) + "_" + std::to_string(i);
        os::set_env_var(name, std::to_string(i));
        auto v = os::env_var(name);
        EXPECT_EQ(v, std::to_string(i));
        (void)os::env_var("PATH");
        os::unset_env_var(name);
      }
    });
  }
  for (auto& th : threads) th.join();
}

TEST(Folders, TempDirFollowsTmpdirEachCall) {
  ScopedEnv env;
  env.set("TMPDIR", "/var/tmp/moxel-test");
  EXPECT_EQ(os::temp_dir(), "/var/tmp/moxel-test");
  os::set_env_var("TMPDIR", "");
  EXPECT_EQ(os::temp_dir(), "/tmp");
  os::unset_env_var("TMPDIR");
  EXPECT_EQ(os::temp_dir(), "/tmp");
}

TEST(Folders, CurrentExeIsThisProgram) {
  auto exe = os::current_exe();
  ASSERT_TRUE(exe.ok()) << exe.error();
  EXPECT_EQ(*exe, std::filesystem::canonical("/proc/self/exe").string());
  EXPECT_EQ(std::filesystem::path(*exe).filename(), "os_system_test");
}

TEST(CommandLine, KernelCopyUntilMainHandsItOver) {
  auto before = os::command_line_args();
  ASSERT_FALSE(before.empty());
  EXPECT_NE(before[0].find("os_system_test"), std::string::npos);

  char a0[] = "/opt/moxel/tolvane", a1[] = "https://app.example/x y", a2[] = "";
  char* argv[] = {a0, a1, a2, nullptr};
  os::set_command_line_args(3, argv);
  EXPECT_EQ(os::command_line_args(), (std::vector<std::string>{"/opt/moxel/tolvane", "https://app.example/x y", ""}));
}

TEST(Errors, SystemTexts) {
  EXPECT_EQ(os::error_text(ENOENT), "No such file or directory");
  EXPECT_EQ(os::error_text(EACCES), "Permission denied");
  EXPECT_EQ(os::error_text(123456), "Unknown error 123456");
  errno = EEXIST;
  EXPECT_EQ(os::last_error_text(), "File exists");
  EXPECT_EQ(os::current_pid(), static_cast<std::uint32_t>(::getpid()));
}

TEST(Language, LocaleNamesToLanguageIds) {
  struct Case {
    std::string locale;
    std::uint16_t id;
  };
  const Case cases[] = {
      {"fa_IR.UTF-8", 0x0429}, {"fa", 0x0429},        {"FA-ir", 0x0429},    {"en_US.UTF-8", 0x0409},
      {"de_DE@euro", 0x0407},  {"ar_EG.UTF-8", 0x0401}, {"fr_CA", 0x040C},    {"tr_TR.UTF-8", 0x041F},
      {"C", 0x0409},           {"C.UTF-8", 0x0409},     {"POSIX", 0x0409},    {"", 0x0409},
      {"xx_YY", 0x0409},       {"fax", 0x0409},
  };
  for (const auto& c : cases) EXPECT_EQ(os::windows_language_id(c.locale), c.id) << c.locale;
}

TEST(Language, UserLanguageFromTheEnvironmentInOrder) {
  using V = std::optional<std::string>;
  struct Case {
    V language, lc_all, lc_messages, lang;
    std::uint16_t id;
  };
  const Case cases[] = {
      {"fa:en", "de_DE.UTF-8", "ar_EG", "tr_TR", 0x0429},  // LANGUAGE's first entry wins
      {":de:fa", "en_US", V{}, V{}, 0x0407},               // its first non-empty entry
      {"", "ar_EG.UTF-8", "de_DE", "fa_IR", 0x0401},        // empty: LC_ALL next
      {V{}, "", "de_DE.UTF-8", "fa_IR", 0x0407},            // then LC_MESSAGES
      {V{}, V{}, V{}, "fa_IR.UTF-8", 0x0429},               // then LANG
      {V{}, V{}, V{}, "C.UTF-8", 0x0409},
      {V{}, V{}, V{}, V{}, 0x0409},                         // nothing set
  };
  for (const auto& c : cases) {
    ScopedEnv env;
    env.set("LANGUAGE", c.language);
    env.set("LC_ALL", c.lc_all);
    env.set("LC_MESSAGES", c.lc_messages);
    env.set("LANG", c.lang);
    std::uint16_t id = os::user_default_ui_language();
    EXPECT_EQ(id, c.id) << c.language.value_or("-") << " " << c.lc_all.value_or("-") << " "
                        << c.lc_messages.value_or("-") << " " << c.lang.value_or("-");
    EXPECT_EQ((id & 0x3FF) == 0x29, c.id == 0x0429);
  }
}

TEST(AppIdentity, NamesTheProgramForTheDesktop) {
  os::set_app_identity("ir.moxel.tolvane");
  EXPECT_STREQ(g_get_prgname(), "ir.moxel.tolvane");
  EXPECT_STREQ(g_get_application_name(), "ir.moxel.tolvane");
  os::set_app_identity("ir.moxel.other");  // no GLib warning on a second call
  EXPECT_STREQ(g_get_prgname(), "ir.moxel.other");
}

}  // namespace
