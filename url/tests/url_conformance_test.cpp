// Runs every case of the URL Standard's public conformance data.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "url/url.h"

namespace {

// Cases known to differ, keyed by input (and base), each with the reason.
// The goal is an empty list.
const std::map<std::string, std::string> kKnownDifferences = {
};

// The data holds lone UTF-16 surrogates, which a URL parser sees as U+FFFD
// (the URL API takes scalar value strings); the JSON reader rejects them, so
// they are replaced before parsing.
std::string replace_lone_surrogates(const std::string& text) {
  auto surrogate_at = [&](std::size_t i, unsigned lo, unsigned hi) {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return false;
    unsigned v = std::stoul(text.substr(i + 2, 4), nullptr, 16);
    return v >= lo && v <= hi;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '\\') {
      out.push_back(text[i++]);
      continue;
    }
    if (surrogate_at(i, 0xD800, 0xDBFF) && surrogate_at(i + 6, 0xDC00, 0xDFFF)) {
      out.append(text, i, 12);
      i += 12;
    } else if (surrogate_at(i, 0xD800, 0xDFFF)) {
      out += "\\uFFFD";
      i += 6;
    } else {
      out.append(text, i, 2);
      i += 2;
    }
  }
  return out;
}

nlohmann::json load(const std::string& name) {
  std::ifstream in(std::string(URL_TEST_DATA) + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return nlohmann::json::parse(replace_lone_surrogates(ss.str()));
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
