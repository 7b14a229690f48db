// API behaviour beyond the conformance data.
#include <gtest/gtest.h>

#include "url/url.h"

namespace {

TEST(UrlApi, ParsesOrdinaryHttpsUrl) {
  auto u = url::parse("HTTPS://User:Pw@App.Example.COM:8443/a/./b/../c?q=1#frag");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->href(), "https://User:Pw@app.example.com:8443/a/c?q=1#frag");
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->host, "app.example.com");
  EXPECT_EQ(u->host_type, url::HostType::Domain);
  EXPECT_EQ(u->port, 8443);
  EXPECT_EQ(u->origin(), "https://app.example.com:8443");
}
}  // namespace
