// Runs every case of the WPT urltestdata.json through web::Url.
#include <gtest/gtest.h>

#include "web/url.hpp"
#include "wpt_json.hpp"

namespace {

std::string host_with_port(const web::Url& u) {
  std::string s(u.hostname());
  if (u.port()) s += ":" + std::to_string(*u.port());
  return s;
}

TEST(UrlWpt, AllCasesMatch) {
  nlohmann::json data = web_test::load_wpt("urltestdata.json");
  int total = 0, passed = 0;
  for (const auto& t : data) {
    if (!t.is_object()) continue;
    ++total;
    const std::string input = t["input"];
    std::optional<web::Url> base;
    bool ok = true;
    if (!t["base"].is_null()) {
      auto b = web::Url::parse(t["base"].get<std::string>());
      if (b) base = *b;
      ok = b.has_value();
    }
    auto url = ok ? web::Url::parse(input, base ? &*base : nullptr)
                  : std::expected<web::Url, web::UrlError>(std::unexpected(web::UrlError{}));
    if (t.value("failure", false)) {
      EXPECT_FALSE(url.has_value()) << "should fail: " << input << " got " << url->href();
      passed += !url.has_value();
      continue;
    }
    if (!url) {
      ADD_FAILURE() << "should parse: " << input << " (" << url.error().message << ")";
      continue;
    }
    const auto port = url->port() ? std::to_string(*url->port()) : std::string();
    const std::pair<std::string, std::string> fields[] = {
        {"href", url->href()},
        {"protocol", std::string(url->protocol())},
        {"username", std::string(url->username())},
        {"password", std::string(url->password())},
        {"host", host_with_port(*url)},
        {"hostname", std::string(url->hostname())},
        {"port", port},
        {"pathname", std::string(url->pathname())},
        {"search", std::string(url->search())},
        {"hash", std::string(url->hash())},
    };
    bool all = true;
    for (const auto& [key, got] : fields) {
      if (t[key].get<std::string>() != got) {
        all = false;
        ADD_FAILURE() << input << ": " << key << " is '" << got << "', want '"
                      << t[key].get<std::string>() << "'";
      }
    }
    passed += all;
  }
  std::cout << "WPT urltestdata: " << passed << "/" << total << " passed\n";
  EXPECT_EQ(passed, total);
}

}  // namespace
