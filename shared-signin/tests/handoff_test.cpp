// The hand-off address and its two text helpers.
#include <gtest/gtest.h>

#include "moxel/settings.h"
#include "shared_signin/handoff.h"

namespace shared_signin {
namespace {

TEST(PercentEncode, KeepsUnreservedBytesOnly) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {" ", "%20"},
      {"/", "%2F"},
      {"~", "~"},
      {"AZaz09-._~", "AZaz09-._~"},
      {"a+b=c&d?e#f%", "a%2Bb%3Dc%26d%3Fe%23f%25"},
      {"\xd8\xaa", "%D8%AA"},
      {std::string(1, '\0'), "%00"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_encode(c.in), c.out) << c.in;
}

TEST(UrlPath, KeepsPathQueryAndFragment) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"https://app.example/x?y#z", "/x?y#z"},
      {"https://app.example", "/"},
      {"https://app.example?q=1", "/?q=1"},
      {"https://app.example#top", "/#top"},
      {"https://app.example//x/y", "/x/y"},
      {"https://app.example///evil.example/x", "/evil.example/x"},
      {"  https://app.example/app/tolvane?standalone=1\n", "/app/tolvane?standalone=1"},
      {"app.example/p", "/p"},
      {"", "/"},
      {"https://a/b://c", "/b://c"},
  };
  for (const auto& c : cases) EXPECT_EQ(url_path(c.in), c.out) << c.in;
}

TEST(HandoffUrl, PutsBothPartsEncodedUnderTheSessionPath) {
  EXPECT_EQ(handoff_url("https://127.0.0.1:8443", "tick et/1", "/app/tolvane?standalone=1&sv=1.0.0.10"),
            "https://127.0.0.1:8443/api/sso/session?ticket=tick%20et%2F1"
            "&next=%2Fapp%2Ftolvane%3Fstandalone%3D1%26sv%3D1.0.0.10");
  EXPECT_EQ(handoff_url("T", "/"), std::string(settings::SIGNIN_ORIGIN) + "/api/sso/session?ticket=T&next=%2F");
}

}  // namespace
}  // namespace shared_signin
