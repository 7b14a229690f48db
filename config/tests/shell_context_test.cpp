#include <gtest/gtest.h>

#include "config/access.h"
#include "config/shell_context.h"
#include "frame/core_commands.h"

namespace {

using config::SemVer;

config::ShellContext built(frame::LocalPageTable pages = {}) {
  auto c = config::build_shell_context(std::move(pages));
  EXPECT_TRUE(c.ok()) << (c.ok() ? "" : c.error());
  return c.ok() ? std::move(c).value() : config::ShellContext{};
}

TEST(ShellContext, IdentityAndSettings) {
  config::ShellContext c = built();
  const config::ShellSettings& s = c.settings;
  EXPECT_EQ(s.product_name, "Moxel-tolvane");
  EXPECT_EQ(s.identifier, "io.moxel.desktop.tolvane");
  EXPECT_EQ(s.version, (SemVer{1, 0, 0, "", ""}));
  EXPECT_FALSE(s.packaging.publisher.has_value());
  EXPECT_TRUE(s.app.windows.empty());
  EXPECT_TRUE(s.app.global_api);
  EXPECT_FALSE(s.app.security.csp.has_value());
  EXPECT_FALSE(s.app.security.local_file_protocol);
  EXPECT_TRUE(s.app.security.local_file_allowed_paths.empty());
  EXPECT_TRUE(s.app.security.capabilities.empty());
  EXPECT_TRUE(s.plugins.empty());

  EXPECT_EQ(c.package.name, "Moxel-tolvane");
  EXPECT_EQ(c.package.version, "1.0.0");
  EXPECT_EQ(c.package.authors, "Moxel");
  EXPECT_EQ(c.package.description, "Moxel desktop standalone \xE2\x80\x94 tolvane");
  EXPECT_FALSE(c.app_icon.has_value());
  EXPECT_EQ(c.default_window_icon.width, 16u);
  EXPECT_EQ(c.default_window_icon.height, 16u);
  EXPECT_EQ(c.default_window_icon.rgba.size(), 1024u);
  EXPECT_EQ(c.isolation, config::Pattern::Plain);
  EXPECT_EQ(c.global_scripts, std::vector<config::GlobalScript>{config::GlobalScript::FramePageApi});
  EXPECT_EQ(c.access.permission_tables.size(), 11u);
  // Every command of the shell's table and every framework plugin command.
  std::size_t commands = config::COMMAND_TABLE.size();
  for (const frame::CorePlugin& p : frame::core_plugins()) commands += p.commands.size();
  EXPECT_EQ(c.access.resolved.allowed.size(), commands);
}

TEST(ShellContext, FrameworkGetsWhatItReads) {
  frame::LocalPageTable pages;
  pages.pages = {{"/splash.html", "<p>splash</p>"}};
  config::ShellContext c = built(std::move(pages));
  const auto allowed = c.access.resolved.allowed;
  const auto tables = c.access.permission_tables;

  frame::Context f = config::to_frame_context(std::move(c));
  EXPECT_EQ(f.product_name, "Moxel-tolvane");
  EXPECT_EQ(f.identifier, "io.moxel.desktop.tolvane");
  EXPECT_EQ(f.package.description, "Moxel desktop standalone \xE2\x80\x94 tolvane");
  EXPECT_EQ(f.default_window_icon.rgba.size(), 1024u);
  EXPECT_EQ(f.access.allowed, allowed);
  EXPECT_TRUE(f.access.denied.empty());
  EXPECT_EQ(f.permission_tables.size(), tables.size());
  EXPECT_EQ(f.pages.get("/splash.html"), std::optional<std::string_view>("<p>splash</p>"));
  EXPECT_TRUE(f.global_api);
  EXPECT_TRUE(f.test_certificate_pem.empty());
}

TEST(SemVerParse, Cases) {
  struct Case {
    const char* text;
    std::optional<SemVer> want;
  };
  for (const Case& c : {
           Case{"1.0.0", SemVer{1, 0, 0, "", ""}},
           Case{"0.10.200", SemVer{0, 10, 200, "", ""}},
           Case{"1.2.3-rc.1+build.5", SemVer{1, 2, 3, "rc.1", "build.5"}},
           Case{"1.2.3-alpha-x", SemVer{1, 2, 3, "alpha-x", ""}},
           Case{"1.2.3+0001", SemVer{1, 2, 3, "", "0001"}},
           Case{"18446744073709551615.0.0", SemVer{18446744073709551615ull, 0, 0, "", ""}},
           Case{"1.0", std::nullopt},
           Case{"1.0.0.0", std::nullopt},
           Case{"01.0.0", std::nullopt},
           Case{"1.0.0-", std::nullopt},
           Case{"1.0.0-01", std::nullopt},
           Case{"1.0.0-a..b", std::nullopt},
           Case{"1.0.0+", std::nullopt},
           Case{"1.0.0+a_b", std::nullopt},
           Case{"1.-1.0", std::nullopt},
           Case{"v1.0.0", std::nullopt},
           Case{"18446744073709551616.0.0", std::nullopt},
           Case{"", std::nullopt},
       }) {
    auto got = config::parse_semver(c.text);
    EXPECT_EQ(got.ok(), c.want.has_value()) << c.text;
    if (got.ok() && c.want) {
      EXPECT_EQ(*got, *c.want) << c.text;
    }
  }
}

}  // namespace
