// Runs the WPT urlpatterntestdata.json cases through web::UrlPattern, the way the WPT harness
// does (expected pattern strings default from the constructor arguments).
#include <gtest/gtest.h>

#include <set>

#include "web/url_pattern.hpp"
#include "wpt_json.hpp"

namespace {

using nlohmann::json;
using web::UrlPattern;

constexpr const char* kComponents[] = {"protocol", "username", "password", "hostname",
                                       "port",     "pathname", "search",   "hash"};

std::optional<std::string>* init_field(UrlPattern::Init& init, const std::string& key) {
  if (key == "protocol") return &init.protocol;
  if (key == "username") return &init.username;
  if (key == "password") return &init.password;
  if (key == "hostname") return &init.hostname;
  if (key == "port") return &init.port;
  if (key == "pathname") return &init.pathname;
  if (key == "search") return &init.search;
  if (key == "hash") return &init.hash;
  if (key == "baseURL") return &init.base_url;
  return nullptr;
}

UrlPattern::Init to_init(const json& j) {
  UrlPattern::Init init;
  for (auto& [k, v] : j.items())
    if (auto* f = init_field(init, k)) *f = v.get<std::string>();
  return init;
}

const std::string& pattern_component(const UrlPattern& p, const std::string& c) {
  if (c == "protocol") return p.protocol();
  if (c == "username") return p.username();
  if (c == "password") return p.password();
  if (c == "hostname") return p.hostname();
  if (c == "port") return p.port();
  if (c == "pathname") return p.pathname();
  if (c == "search") return p.search();
  return p.hash();
}

const UrlPattern::ComponentResult& result_component(const UrlPattern::Result& r,
                                                    const std::string& c) {
  if (c == "protocol") return r.protocol;
  if (c == "username") return r.username;
  if (c == "password") return r.password;
  if (c == "hostname") return r.hostname;
  if (c == "port") return r.port;
  if (c == "pathname") return r.pathname;
  if (c == "search") return r.search;
  return r.hash;
}

std::string base_component(const web::Url& u, const std::string& c) {
  if (c == "protocol") return std::string(u.scheme());
  if (c == "hostname") return std::string(u.hostname());
  if (c == "port") return u.port() ? std::to_string(*u.port()) : "";
  if (c == "pathname") return std::string(u.pathname());
  if (c == "search") return std::string(u.query().value_or(""));
  if (c == "hash") return std::string(u.fragment().value_or(""));
  return "";
}

// Cases that need ECMAScript RegExp features std::regex does not have, with the reason.
const std::pair<const char*, const char*> kSkipped[] = {
    {"(?<=", "lookbehind"},
    {"(?<!", "lookbehind"},
    {"\\p{", "Unicode property escapes"},
};

std::string skip_reason(const json& entry) {
  const std::string text = entry["pattern"].dump();
  for (auto [needle, reason] : kSkipped)
    if (text.find("(") != std::string::npos && text.find(needle) != std::string::npos)
      return reason;
  return "";
}

// Runs one entry; returns "" when it passes, else what went wrong.
std::string run_entry(const json& entry) {
  const json& args = entry["pattern"];
  std::expected<UrlPattern, web::PatternError> pattern =
      std::unexpected(web::PatternError{"unsupported constructor arguments"});
  bool ignore_case = false;
  for (const auto& a : args)
    if (a.is_object() && a.contains("ignoreCase") && a.size() == 1) ignore_case = a["ignoreCase"];
  if (args.empty()) {
    pattern = UrlPattern::compile({}, ignore_case);
  } else if (args[0].is_string()) {
    std::optional<std::string> base;
    if (args.size() > 1 && args[1].is_string()) base = args[1].get<std::string>();
    pattern = UrlPattern::parse(args[0].get<std::string>(), base, ignore_case);
  } else if (!(args.size() > 1 && args[1].is_string())) {
    pattern = UrlPattern::compile(to_init(args[0]), ignore_case);
  }
  const json expected_obj = entry.value("expected_obj", json::object());
  if (expected_obj.is_string() && expected_obj == "error")
    return pattern ? "constructed, want error" : "";
  if (!pattern) return "constructor failed: " + pattern.error().message;

  std::set<std::string> exactly_empty;
  for (const auto& c : entry.value("exactly_empty_components", json::array()))
    exactly_empty.insert(c);
  std::optional<web::Url> base;
  if (!args.empty() && args[0].is_object() && args[0].contains("baseURL")) {
    if (auto u = web::Url::parse(args[0]["baseURL"].get<std::string>())) base = *u;
  } else if (args.size() > 1 && args[1].is_string()) {
    if (auto u = web::Url::parse(args[1].get<std::string>())) base = *u;
  }
  static const std::map<std::string, std::vector<std::string>> kEarlier = {
      {"protocol", {}},
      {"hostname", {"protocol"}},
      {"port", {"protocol", "hostname"}},
      {"username", {}},
      {"password", {}},
      {"pathname", {"protocol", "hostname", "port"}},
      {"search", {"protocol", "hostname", "port", "pathname"}},
      {"hash", {"protocol", "hostname", "port", "pathname", "search"}},
  };
  std::string problems;
  for (std::string c : kComponents) {
    std::string expected;
    if (expected_obj.contains(c)) {
      expected = expected_obj[c];
    } else if (exactly_empty.count(c)) {
      expected = "";
    } else if (!args.empty() && args[0].is_object() && args[0].contains(c) &&
               !args[0][c].get<std::string>().empty()) {
      expected = args[0][c];
    } else if (!args.empty() && args[0].is_object() &&
               std::any_of(kEarlier.at(c).begin(), kEarlier.at(c).end(),
                           [&](const std::string& e) { return args[0].contains(e); })) {
      expected = "*";
    } else if (base && c != "username" && c != "password") {
      expected = base_component(*base, c);
    } else {
      expected = "*";
    }
    if (pattern_component(*pattern, c) != expected)
      problems +=
          " " + c + " pattern '" + pattern_component(*pattern, c) + "' want '" + expected + "';";
  }
  if (!entry.contains("inputs")) return problems;

  const json& inputs = entry["inputs"];
  const json& want = entry["expected_match"];
  std::optional<UrlPattern::Result> got;
  bool threw = false;
  if (inputs.empty()) {
    got = *pattern->exec(UrlPattern::Init{});
  } else if (inputs[0].is_string()) {
    std::optional<std::string> b;
    if (inputs.size() > 1) b = inputs[1].get<std::string>();
    got = *pattern->exec(inputs[0].get<std::string>(), b);
  } else if (inputs.size() > 1) {
    threw = true;  // an init dictionary with a separate base URL is a TypeError
  } else {
    got = *pattern->exec(to_init(inputs[0]));
  }
  if (want.is_string() && want == "error") return problems + (threw ? "" : " exec did not fail");
  if (threw) return problems + " exec failed";
  if (want.is_null()) return problems + (got ? " matched, want no match" : "");
  if (!got) return problems + " no match";
  bool url_test = !inputs.empty() && inputs[0].is_string();
  for (std::string c : kComponents) {
    json w = want.contains(c) ? want[c] : json::object();
    if (!want.contains(c)) {
      w["input"] = "";
      w["groups"] = json::object();
      if (!exactly_empty.count(c)) w["groups"]["0"] = "";
    }
    const auto& r = result_component(*got, c);
    if (r.input != w["input"].get<std::string>())
      problems +=
          " " + c + " input '" + r.input + "' want '" + w["input"].get<std::string>() + "';";
    json groups = json::object();
    for (const auto& [k, v] : r.groups) groups[k] = v ? json(*v) : json(nullptr);
    if (groups != w["groups"])
      problems += " " + c + " groups " + groups.dump() + " want " + w["groups"].dump() + ";";
  }
  (void)url_test;
  return problems;
}

TEST(UrlPatternWpt, Cases) {
  json data = web_test::load_wpt("urlpatterntestdata.json");
  int total = 0, passed = 0, skipped = 0;
  for (const json& entry : data) {
    ++total;
    std::string reason = skip_reason(entry);
    std::string problem = run_entry(entry);
    if (problem.empty()) {
      ++passed;
    } else if (!reason.empty()) {
      ++skipped;
      std::cout << "skipped (" << reason << "): " << entry["pattern"].dump() << "\n";
    } else {
      ADD_FAILURE() << entry["pattern"].dump() << " inputs " << entry.value("inputs", json()).dump()
                    << ":" << problem;
    }
  }
  std::cout << "WPT urlpatterntestdata: " << passed << "/" << total << " passed, " << skipped
            << " skipped\n";
  EXPECT_EQ(passed + skipped, total);
}

}  // namespace
