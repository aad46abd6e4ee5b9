/*
 * Checks parse_manifest, which turns JSON text into a manifest with a parsed version and optional
 * notes and date. The manifest also holds either a map of platform entries or a single url and
 * signature. Errors have two kinds: not_json for text that is not one complete JSON document, and
 * invalid for JSON of the wrong shape or content, with exact messages checked where a case gives
 * one. Deep nesting is checked for both kinds. is_rfc3339_date_time is checked against lists of
 * accepted and refused date-times.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/updater/manifest.hpp"

namespace {

using shell::updater::is_rfc3339_date_time;
using shell::updater::ManifestError;
using shell::updater::parse_manifest;

// A platform entry with url and signature, spliced in as "linux-x86_64" by with_platforms.
constexpr const char* kEntry = R"({"url": "https://dl.example/k.tar.gz", "signature": "c2ln"})";

// members must be a non-empty member list, since a comma is put before "platforms". For example,
// with_platforms(R"("version": "2.6.0")") gives {"version": "2.6.0", "platforms": {"linux-x86_64":
// {…}}}.
std::string with_platforms(const std::string& members) {
  return "{" + members + R"(, "platforms": {"linux-x86_64": )" + kEntry + "}}";
}

TEST(Manifest, AcceptsWellFormedManifests) {
  struct Case {
    const char* name;
    std::string body;
    std::string version;
  };
  // Any number of leading "v" is dropped, and "name" is taken in place of "version". null for
  // notes or pub_date counts as absent. Unknown members are ignored at any level, and the same key
  // in two sibling objects is no duplicate.
  const std::vector<Case> cases = {
      {"platforms", with_platforms(R"("version": "2.6.0")"), "2.6.0"},
      {"single url", R"({"version": "2.6.0", "url": "https://dl.example/a", "signature": "s"})",
       "2.6.0"},
      {"leading v", with_platforms(R"("version": "v2.6.0")"), "2.6.0"},
      {"several leading v", with_platforms(R"("version": "vvv2.6.0-rc.1+7")"), "2.6.0-rc.1+7"},
      {"name instead of version", with_platforms(R"("name": "2.6.0")"), "2.6.0"},
      {"notes and date",
       with_platforms(R"("version": "2.6.0", "notes": "n", "pub_date": "2024-02-29T10:00:00Z")"),
       "2.6.0"},
      {"nulls for optional members",
       with_platforms(R"("version": "2.6.0", "notes": null, "pub_date": null)"), "2.6.0"},
      {"unknown members ignored",
       R"({"version": "2.6.0", "extra": [1, {"x": 2}], "platforms": {"linux-x86_64":
          {"url": "https://a/b", "signature": "s", "size": 12}}})",
       "2.6.0"},
      {"same key in different objects",
       R"({"version": "2.6.0", "platforms": {"a": {"url": "https://a/", "signature": "1"},
          "b": {"url": "https://b/", "signature": "2"}}})",
       "2.6.0"},
  };
  for (const auto& c : cases) {
    auto m = parse_manifest(c.body);
    ASSERT_TRUE(m) << c.name << ": " << m.error().message;
    EXPECT_EQ(shell::semver::to_string(m->version), c.version) << c.name;
  }
}

// platforms and single exclude each other. With platforms present, single is empty. With
// "platforms": null, the top-level url and signature become single.
TEST(Manifest, KeepsPlatformEntriesOrTheSingleRelease) {
  auto m = parse_manifest(with_platforms(R"("version": "2.6.0", "notes": "hello")"));
  ASSERT_TRUE(m);
  ASSERT_TRUE(m->platforms);
  EXPECT_FALSE(m->single);
  EXPECT_EQ(m->notes, "hello");
  const auto& e = m->platforms->at("linux-x86_64");
  EXPECT_EQ(e.url, "https://dl.example/k.tar.gz");
  EXPECT_EQ(e.signature, "c2ln");

  auto s = parse_manifest(
      R"({"version": "1.0.0", "url": "https://x/y", "signature": "z", "platforms": null})");
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->platforms);
  ASSERT_TRUE(s->single);
  EXPECT_EQ(s->single->url, "https://x/y");
  EXPECT_EQ(s->single->signature, "z");
}

// Duplicate keys are refused anywhere, including unknown members, fields inside a platform entry
// and platform keys. "name" next to "version" counts as a duplicate of version. A null url counts
// as missing, and pub_date must be a full date-time. Every refusal here is of kind invalid, never
// not_json.
TEST(Manifest, RefusesInvalidManifests) {
  struct Case {
    const char* name;
    std::string body;
    std::string error;  // exact text, or empty to only require an error
  };
  const std::vector<Case> cases = {
      {"duplicate version", R"({"version": "2.6.0", "version": "2.7.0", "url": "https://a/",
                                "signature": "s"})",
       "duplicate field `version`"},
      {"version and name", with_platforms(R"("version": "2.6.0", "name": "2.6.0")"),
       "duplicate field `version`"},
      {"duplicate unknown member", with_platforms(R"("version": "2.6.0", "x": 1, "x": 2)"),
       "duplicate field `x`"},
      {"duplicate inside a platform entry",
       R"({"version": "2.6.0", "platforms": {"linux-x86_64": {"url": "https://a/",
          "url": "https://b/", "signature": "s"}}})",
       "duplicate field `url`"},
      {"duplicate platform key",
       R"({"version": "2.6.0", "platforms": {"linux-x86_64": {"url": "https://a/",
          "signature": "s"}, "linux-x86_64": {"url": "https://b/", "signature": "t"}}})",
       "duplicate field `linux-x86_64`"},
      {"no version", with_platforms(R"("notes": "x")"), "missing field `version`"},
      {"version not semver", with_platforms(R"("version": "2.6")"), ""},
      {"version with leading zero", with_platforms(R"("version": "2.06.0")"), ""},
      {"version only v", with_platforms(R"("version": "v")"), ""},
      {"version a number", with_platforms(R"("version": 2)"),
       "invalid type: `version` must be a string"},
      {"notes a number", with_platforms(R"("version": "2.6.0", "notes": 1)"),
       "invalid type: `notes` must be a string"},
      {"pub_date a number", with_platforms(R"("version": "2.6.0", "pub_date": 1)"),
       "invalid type: `pub_date` must be a string"},
      {"bad pub_date", with_platforms(R"("version": "2.6.0", "pub_date": "2020-06-22")"),
       "invalid `pub_date` \"2020-06-22\": not an RFC 3339 date-time"},
      {"no url", R"({"version": "2.6.0", "signature": "s"})",
       "the `url` field was not set on the updater response"},
      {"no signature", R"({"version": "2.6.0", "url": "https://a/"})",
       "the `signature` field was not set on the updater response"},
      {"null url", R"({"version": "2.6.0", "url": null, "signature": "s"})",
       "the `url` field was not set on the updater response"},
      {"platform entry without signature",
       R"({"version": "2.6.0", "platforms": {"linux-x86_64": {"url": "https://a/"}}})",
       "the `signature` field was not set on the updater response"},
      {"platform entry without url",
       R"({"version": "2.6.0", "platforms": {"linux-x86_64": {"signature": "s"}}})",
       "the `url` field was not set on the updater response"},
      {"platforms a list", R"({"version": "2.6.0", "platforms": []})",
       "invalid type: `platforms` must be an object"},
      {"platform entry a string", R"({"version": "2.6.0", "platforms": {"linux-x86_64": "x"}})",
       "invalid type: `platforms.linux-x86_64` must be an object"},
      {"url a number", R"({"version": "2.6.0", "url": 5, "signature": "s"})",
       "invalid type: `url` must be a string"},
      {"signature a list", R"({"version": "2.6.0", "url": "https://a/", "signature": []})",
       "invalid type: `signature` must be a string"},
      {"url not a URL", R"({"version": "2.6.0", "url": "not a url", "signature": "s"})", ""},
      {"top level a list", R"([{"version": "2.6.0"}])",
       "invalid type: the update manifest must be a JSON object"},
      {"top level a string", R"("2.6.0")",
       "invalid type: the update manifest must be a JSON object"},
  };
  for (const auto& c : cases) {
    auto m = parse_manifest(c.body);
    ASSERT_FALSE(m) << c.name;
    EXPECT_EQ(m.error().kind, ManifestError::Kind::invalid) << c.name << ": " << m.error().message;
    if (!c.error.empty()) {
      EXPECT_EQ(m.error().message, c.error) << c.name;
    }
  }
}

// Nesting deep enough to exhaust a recursive parser's stack.
TEST(Manifest, SurvivesDeepNesting) {
  // 200000 levels of nesting for each of the three inputs below.
  constexpr std::size_t kDepth = 200000;
  const std::string arrays = std::string(kDepth, '[') + std::string(kDepth, ']');
  // Balanced arrays are complete JSON but not an object, so the parser must reach the end and
  // report invalid rather than not_json.
  auto a = parse_manifest(arrays);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().kind, ManifestError::Kind::invalid);

  // Deep nesting inside an unknown member is accepted because unknown members are ignored whatever
  // their depth. kDepth+1 closing braces close each {"a": and then the outer object.
  std::string objects = R"({"version": "2.6.0", "url": "https://a/", "signature": "s", "x": )";
  for (std::size_t i = 0; i < kDepth; ++i) objects += R"({"a": )";
  objects += "1" + std::string(kDepth + 1, '}');
  auto o = parse_manifest(objects);
  EXPECT_TRUE(o) << o.error().message;

  // Unclosed nesting is incomplete JSON, so it is reported as not_json.
  auto unclosed = parse_manifest(std::string(kDepth, '['));
  ASSERT_FALSE(unclosed);
  EXPECT_EQ(unclosed.error().kind, ManifestError::Kind::not_json);
}

// Empty text, HTML, a truncated object, two documents back to back, an invalid UTF-8 byte inside a
// string and form-style text are all not_json, each with a non-empty message.
TEST(Manifest, TellsTextThatIsNotJsonApart) {
  for (const std::string body : {"", "<html>502</html>", "{\"version\": \"2.6.0\"", "{} {}",
                                 "{\"a\": \"\xff\"}", "version=2.6.0"}) {
    auto m = parse_manifest(body);
    ASSERT_FALSE(m) << body;
    EXPECT_EQ(m.error().kind, ManifestError::Kind::not_json) << body;
    EXPECT_FALSE(m.error().message.empty());
  }
}

// 'T' and 'Z' may be lowercase, a fraction needs at least one digit after '.', and offsets are
// ±HH:MM with hours up to 23 and minutes up to 59. Leap years are honoured: 2000 and 2024 have
// February 29, 1900 and 2023 do not. Days are checked per month. Second 60 is accepted at
// 2016-12-31T23:59 but refused at 19:25. Missing seconds, a space separator, a comma fraction and
// "+0100" are refused.
TEST(Manifest, ChecksRfc3339DateTimes) {
  const std::vector<std::string> good = {
      "2020-06-22T19:25:57Z",      "2020-06-22t19:25:57z", "2020-06-22T19:25:57.123456789+05:30",
      "2020-06-22T19:25:57-00:00", "2024-02-29T00:00:00Z", "2000-02-29T00:00:00Z",
      "2016-12-31T23:59:60Z",      "0000-01-01T00:00:00Z", "9999-12-31T23:59:59+23:59",
  };
  const std::vector<std::string> bad = {
      "",
      "2020-06-22",
      "2020-06-22T19:25:57",
      "2020-06-22 19:25:57Z",
      "2020-06-22T19:25Z",
      "2020-6-22T19:25:57Z",
      "20-06-22T19:25:57Z",
      "2020-13-01T00:00:00Z",
      "2020-00-01T00:00:00Z",
      "2020-04-31T00:00:00Z",
      "2023-02-29T00:00:00Z",
      "1900-02-29T00:00:00Z",
      "2020-06-00T00:00:00Z",
      "2020-06-22T24:00:00Z",
      "2020-06-22T19:60:00Z",
      "2020-06-22T19:25:61Z",
      "2020-06-22T19:25:60Z",
      "2020-06-22T19:25:57.Z",
      "2020-06-22T19:25:57,5Z",
      "2020-06-22T19:25:57+0100",
      "2020-06-22T19:25:57+01",
      "2020-06-22T19:25:57+24:00",
      "2020-06-22T19:25:57+01:60",
      "2020-06-22T19:25:57ZZ",
      "2020-06-22T19:25:57Z ",
      " 2020-06-22T19:25:57Z",
      "2020-06-22T19:25:57UTC",
      "2020-06-22X19:25:57Z",
  };
  for (const auto& s : good) EXPECT_TRUE(is_rfc3339_date_time(s)) << s;
  for (const auto& s : bad) EXPECT_FALSE(is_rfc3339_date_time(s)) << s;
}

}  // namespace
