// Runs every case of the URL Standard's public conformance data.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "test_data.h"
#include "url/url.h"

namespace {

// Cases known to differ, keyed by input (and base), each with the reason.
// The goal is an empty list.
const std::map<std::string, std::string> kKnownDifferences = {
};

nlohmann::json load(const std::string& name) {
  auto data = url_test::load(URL_TEST_DATA, name);
  EXPECT_TRUE(data.is_array()) << "cannot read " << name;
  return data;
}

std::string case_key(const nlohmann::json& c) {
  std::string key = c["input"].get<std::string>();
  if (c.contains("base") && c["base"].is_string()) key += " against " + c["base"].get<std::string>();
  return key;
}

TEST(UrlConformance, EveryUrlTestDataCase) {
  auto data = load("urltestdata.json");
  int run = 0, passed = 0;
  for (const auto& c : data) {
    if (!c.is_object()) continue;
    ++run;
    std::string key = case_key(c);
    std::string input = c["input"].get<std::string>();
    std::optional<url::Url> u;
    if (c["base"].is_string())
      u = url::parse(input, std::string_view(c["base"].get<std::string>()));
    else
      u = url::parse(input);

    std::string diff;
    if (c.value("failure", false)) {
      if (u) diff = "expected failure, got " + u->href();
    } else if (!u) {
      diff = "unexpected failure";
    } else {
      auto check = [&](const char* name, const std::string& got) {
        if (c.contains(name) && c[name].get<std::string>() != got)
          diff += std::string(name) + ": got \"" + got + "\" want \"" + c[name].get<std::string>() + "\"; ";
      };
      check("href", u->href());
      check("origin", u->origin());
      check("protocol", u->protocol());
      check("username", u->username);
      check("password", u->password);
      check("host", u->host_port());
      check("hostname", u->hostname());
      check("port", u->port_text());
      check("pathname", u->pathname());
      check("search", u->search());
      check("hash", u->hash());
      // The serialization must read back as itself.
      if (diff.empty()) {
        auto again = url::parse(u->href());
        if (!again || again->href() != u->href()) diff = "href does not round-trip";
      }
    }
    bool known = kKnownDifferences.count(key) > 0;
    if (diff.empty()) {
      ++passed;
      EXPECT_FALSE(known) << "listed as a known difference but passes: " << key;
    } else if (!known) {
      ADD_FAILURE() << key << ": " << diff;
    }
  }
  std::cout << "urltestdata: " << passed << " of " << run << " cases pass\n";
}

TEST(UrlConformance, EveryToAsciiCase) {
  auto data = load("toascii.json");
  int run = 0, passed = 0;
  for (const auto& c : data) {
    if (!c.is_object()) continue;
    ++run;
    std::string input = c["input"].get<std::string>();
    auto u = url::parse("https://" + input + "/x");
    std::string diff;
    if (c["output"].is_null()) {
      if (u) diff = "expected failure, got " + u->hostname();
    } else if (!u) {
      diff = "unexpected failure";
    } else if (u->hostname() != c["output"].get<std::string>()) {
      diff = "got " + u->hostname() + " want " + c["output"].get<std::string>();
    }
    // The host parser alone agrees with the URL parser.
    auto host = url::parse_host(input);
    if (diff.empty() && (host.has_value() != u.has_value() || (host && *host != u->hostname())))
      diff = "parse_host disagrees with parse";
    std::string key = "toascii " + input;
    bool known = kKnownDifferences.count(key) > 0;
    if (diff.empty()) {
      ++passed;
      EXPECT_FALSE(known) << "listed as a known difference but passes: " << key;
    } else if (!known) {
      ADD_FAILURE() << key << ": " << diff;
    }
  }
  std::cout << "toascii: " << passed << " of " << run << " cases pass\n";
}

}  // namespace
