#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "moxel/settings.h"
#include "pages/pages.h"
#include "test_support/files.h"

namespace {

std::string read_file(const std::string& path) {
  auto text = test_support::read_text(path);
  EXPECT_TRUE(text.has_value()) << path;
  return text.value_or(std::string());
}

std::uint32_t be32(std::string_view s, std::size_t at) {
  auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + i])); };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

std::string_view page(const frame::LocalPageTable& table, std::string_view key) {
  auto body = table.get(key);
  EXPECT_TRUE(body.has_value()) << key;
  return body.value_or("");
}

TEST(LocalPages, HoldsTheFourPagesAndNoContentSecurityHashes) {
  frame::LocalPageTable table = pages::build_local_page_table();
  std::vector<std::string> keys;
  for (const auto& [key, body] : table.pages) {
    keys.push_back(key);
    EXPECT_FALSE(body.empty()) << key;
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"/icon.png", "/index.html", "/splash.html", "/vazirmatn.woff2"}));
  EXPECT_TRUE(table.global_csp_hashes.empty());
  EXPECT_TRUE(table.page_csp_hashes.empty());
}

TEST(LocalPages, IconIsA256PixelRgbaPng) {
  std::string_view png = page(pages::build_local_page_table(), "/icon.png");
  ASSERT_GT(png.size(), 33u);
  EXPECT_EQ(png.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  EXPECT_EQ(be32(png, 16), 256u);  // width
  EXPECT_EQ(be32(png, 20), 256u);  // height
  EXPECT_EQ(png[24], 8);           // bit depth
  EXPECT_EQ(png[25], 6);           // colour type: RGBA
}

TEST(LocalPages, TypefaceIsThePackagesVariableWoff2) {
  std::string_view font = page(pages::build_local_page_table(), "/vazirmatn.woff2");
  EXPECT_EQ(font.substr(0, 4), "wOF2");
  EXPECT_EQ(font, read_file(PAGES_FONT_FILE));
}

TEST(LocalPages, IndexIsAnEmptyHtml5DocumentAfterAComment) {
  std::string_view index = page(pages::build_local_page_table(), "/index.html");
  EXPECT_EQ(index.substr(0, 15), "<!doctype html>");
  auto comment_end = index.find("-->");
  auto html = index.find("<html><body></body></html>");
  ASSERT_NE(comment_end, std::string_view::npos);
  ASSERT_NE(html, std::string_view::npos);
  EXPECT_LT(index.find("<!--"), comment_end);
  EXPECT_LT(comment_end, html);
  EXPECT_EQ(index.substr(html), "<html><body></body></html>\n");
}

// The splash page's relative references must name pages of the table.
TEST(LocalPages, SplashReferencesResolveToTableKeys) {
  frame::LocalPageTable table = pages::build_local_page_table();
  std::string splash(page(table, "/splash.html"));
  std::regex ref(R"re((?:src="|url\(")([^"]+)")re");
  std::vector<std::string> refs;
  for (std::sregex_iterator it(splash.begin(), splash.end(), ref), end; it != end; ++it) {
    refs.push_back((*it)[1]);
  }
  EXPECT_EQ(refs, (std::vector<std::string>{"vazirmatn.woff2", "icon.png"}));
  for (const std::string& r : refs) EXPECT_TRUE(table.get("/" + r).has_value()) << r;
}

TEST(WindowIcon, IsSixteenPixelRgbaOfTheMark) {
  frame::Image icon = pages::default_window_icon();
  EXPECT_EQ(icon.width, 16u);
  EXPECT_EQ(icon.height, 16u);
  ASSERT_EQ(icon.rgba.size(), 1024u);
  auto alpha = [&](int x, int y) { return static_cast<unsigned char>(icon.rgba[(y * 16 + x) * 4 + 3]); };
  // The tile has rounded corners on a transparent ground; its middle is opaque.
  EXPECT_LT(alpha(0, 0), 64);
  EXPECT_LT(alpha(15, 15), 64);
  EXPECT_EQ(alpha(8, 8), 255);
}

// The script is the four parts in order, joined as they are, with the
// maker's domain filled in.
TEST(BridgeScript, JoinsThePartsInOrderWithTheMakersDomain) {
  std::string want;
  for (const char* part : {"tts_bridge", "scope_guard", "installer_bridge", "splash_ready"}) {
    std::ifstream in(std::string(PAGES_SOURCE_DIR) + "/bridge/" + part + ".js", std::ios::binary);
    if (in) want.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const std::string token = "@MOXEL_MAKER_DOMAIN@";
  for (auto at = want.find(token); at != std::string::npos; at = want.find(token, at)) {
    want.replace(at, token.size(), settings::MAKER_DOMAIN);
    at += settings::MAKER_DOMAIN.size();
  }
  std::string_view got = pages::bridge_script();
  auto diff = std::mismatch(got.begin(), got.end(), want.begin(), want.end()).first - got.begin();
  EXPECT_TRUE(got == want) << "sizes " << got.size() << " and " << want.size() << ", first difference at byte "
                           << diff;
  EXPECT_EQ(pages::bridge_script().find(token), std::string_view::npos);
}

}  // namespace
