/*
 * Tests the release check, endpoint substitution, updater creation, download and configuration
 * reading. All of them run against a FakeTransport that answers each URL from a table and records
 * every request. The settings helper fills Settings for the package "korvanta" at a chosen current
 * version and architecture, and manifest builds a one-platform JSON manifest. check_for_release
 * asks the endpoints in list order and stops at the first answer that settles the outcome. Most
 * tests therefore check the requested URLs as well as the result: an error, no release, or a
 * release holding version, url and signature.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fake_transport.hpp"
#include "shell/updater/endpoint.hpp"
#include "shell/updater/updater.hpp"

namespace {

using shell::updater::check_for_release;
using shell::updater::Settings;
using test::FakeTransport;

// Two endpoints, asked in the order given in Settings; the answers set per test decide which one
// settles the check.
constexpr const char* kA = "https://a.example/latest.json";
constexpr const char* kB = "https://b.example/latest.json";

// Only endpoints, pubkey, current version, package name and arch are set. Target and bundle type
// keep the Settings defaults, which the endpoint tests below expect to be "linux" and "app". The
// current text must be valid semver because value() is taken without a check.
Settings settings(std::vector<std::string> endpoints, const std::string& current = "2.5.0",
                  const std::string& arch = "x86_64") {
  Settings s;
  s.endpoints = std::move(endpoints);
  s.pubkey = "unused";
  s.current_version = shell::semver::parse(current).value();
  s.package_name = "korvanta";
  s.arch = arch;
  return s;
}

// The default platform key "linux-x86_64" matches the default arch, and every entry carries the
// signature "sig".
std::string manifest(const std::string& version, const std::string& platform = "linux-x86_64",
                     const std::string& url = "https://dl.example/k.tar.gz") {
  nlohmann::json m = {{"version", version},
                      {"platforms", {{platform, {{"url", url}, {"signature", "sig"}}}}}};
  return m.dump();
}

// A 404 does not end the walk. kA is skipped and kB's manifest gives the release, with both URLs
// asked in order.
TEST(Check, SkipsAnEndpointAnsweringOutside2xx) {
  FakeTransport t;
  t.reply(kA, 404, "not here");
  t.reply(kB, 200, manifest("2.6.0", "linux-x86_64", "https://dl.example/b.tar.gz"));
  auto r = check_for_release(t, settings({kA, kB}));
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_TRUE(*r);
  EXPECT_EQ((*r)->version, "2.6.0");
  EXPECT_EQ((*r)->url, "https://dl.example/b.tar.gz");
  EXPECT_EQ((*r)->signature, "sig");
  EXPECT_EQ(t.urls(), (std::vector<std::string>{kA, kB}));
}

// A 204 from the first endpoint settles the check as "no release". kB is never asked, though it
// offers 9.0.0.
TEST(Check, NoContentMeansNoReleaseWithoutAskingFurther) {
  FakeTransport t;
  t.reply(kA, 204);
  t.reply(kB, 200, manifest("9.0.0"));
  auto r = check_for_release(t, settings({kA, kB}));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_FALSE(*r);
  EXPECT_EQ(t.urls(), (std::vector<std::string>{kA}));
}

// The first valid manifest wins even though kB offers a higher version.
TEST(Check, StopsAtTheFirstValidManifest) {
  FakeTransport t;
  t.reply(kA, 200, manifest("2.6.0"));
  t.reply(kB, 200, manifest("9.0.0"));
  auto r = check_for_release(t, settings({kA, kB}));
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->version, "2.6.0");
  EXPECT_EQ(t.urls(), (std::vector<std::string>{kA}));
}

TEST(Check, EndpointFailuresAndTheirOutcomes) {
  // Each case sets up the two endpoints and states the outcome and how many requests were made. A
  // transport failure or a refused manifest becomes the error to report, and a later one replaces
  // it. A later non-2xx answer leaves it in place and a later valid manifest clears it. Only when
  // nothing was recorded does the generic "Could not fetch" message appear.
  struct Case {
    const char* name;
    std::function<void(FakeTransport&)> setup;
    std::string error;            // empty: success expected
    std::string release_version;  // with success: "" for no release
    // Requests made, which shows where the walk stopped.
    std::size_t asked;
  };
  // This parses as JSON but is refused as a manifest with the url_missing message, because it has
  // a version and neither platforms nor url.
  const std::string invalid = R"({"version": "2.6.0"})";  // neither platforms nor url
  const std::string url_missing = "the `url` field was not set on the updater response";
  const std::vector<Case> cases = {
      {"unreachable then 500: the connection error",
       [](FakeTransport& t) {
         t.fail(kA, "error sending request: connection refused");
         t.reply(kB, 500);
       },
       "error sending request: connection refused", "", 2},
      {"unreachable then valid: the error is forgotten",
       [](FakeTransport& t) {
         t.fail(kA, "connection refused");
         t.reply(kB, 200, manifest("2.6.0"));
       },
       "", "2.6.0", 2},
      {"invalid manifest then 404: the manifest error",
       [&](FakeTransport& t) {
         t.reply(kA, 200, invalid);
         t.reply(kB, 404);
       },
       url_missing, "", 2},
      {"unreachable then invalid manifest: the later error",
       [&](FakeTransport& t) {
         t.fail(kA, "connection refused");
         t.reply(kB, 200, invalid);
       },
       url_missing, "", 2},
      {"invalid manifest then unreachable: the later error",
       [&](FakeTransport& t) {
         t.reply(kA, 200, invalid);
         t.fail(kB, "timed out");
       },
       "timed out", "", 2},
      {"invalid manifest then valid",
       [&](FakeTransport& t) {
         t.reply(kA, 200, invalid);
         t.reply(kB, 200, manifest("2.6.0"));
       },
       "", "2.6.0", 2},
      {"all outside 2xx",
       [](FakeTransport& t) {
         t.reply(kA, 404);
         t.reply(kB, 302);
       },
       "Could not fetch a valid release JSON from the remote", "", 2},
      {"not JSON ends the check at once",
       [](FakeTransport& t) {
         // Text that is not JSON ends the walk after one request with an error, even though kB
         // holds a valid manifest. The "*" error accepts any message.
         t.reply(kA, 200, "<html>maintenance</html>");
         t.reply(kB, 200, manifest("2.6.0"));
       },
       "*", "", 1},
      {"201 counts as success", [](FakeTransport& t) { t.reply(kA, 201, manifest("2.6.0")); }, "",
       "2.6.0", 1},
      {"199 does not",
       [](FakeTransport& t) {
         // 199 and 300 lie just outside 200–299, so neither answer counts and the generic error is
         // reported.
         t.reply(kA, 199, manifest("2.6.0"));
         t.reply(kB, 300, manifest("2.6.0"));
       },
       "Could not fetch a valid release JSON from the remote", "", 2},
  };
  for (const auto& c : cases) {
    FakeTransport t;
    c.setup(t);
    auto r = check_for_release(t, settings({kA, kB}));
    // The request count is checked before the result, so the stopping point is verified in every
    // case, including those whose ASSERT ends the case early.
    EXPECT_EQ(t.requests.size(), c.asked) << c.name;
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().message;
      if (c.release_version.empty()) {
        EXPECT_FALSE(*r) << c.name;
      } else {
        ASSERT_TRUE(*r) << c.name;
        EXPECT_EQ((*r)->version, c.release_version) << c.name;
      }
    } else {
      ASSERT_FALSE(r) << c.name;
      if (c.error != "*") {
        EXPECT_EQ(r.error().message, c.error) << c.name;
      }
    }
  }
}

// A release is given only when the offered version orders strictly above the current one.
// "2.5.0+1" beats "2.5.0", and "2.5.0+10" beats "2.5.0+2" because build metadata breaks ties
// numerically. A pre-release of the same core is older. Any number of leading "v" on the offered
// text is dropped before comparing.
TEST(Check, ReleaseOnlyWhenStrictlyNewer) {
  struct Case {
    std::string current, offered;
    bool newer;
  };
  const std::vector<Case> cases = {
      {"2.5.0", "2.5.1-beta.1", true}, {"2.5.0", "2.5.0-rc.1", false},
      {"2.5.0", "2.5.0+1", true},      {"2.5.0+10", "2.5.0+2", false},
      {"2.5.0", "2.5.0", false},       {"2.5.0+1", "2.5.0+1", false},
      {"2.5.0", "2.4.9", false},       {"2.5.0", "v2.6.0", true},
      {"2.5.0", "vv2.6.0", true},      {"2.5.0", "v2.5.0", false},
      {"2.5.0-rc.1", "2.5.0", true},   {"2.5.0+2", "2.5.0+10", true},
  };
  for (const auto& c : cases) {
    FakeTransport t;
    t.reply(kA, 200, manifest(c.offered));
    auto r = check_for_release(t, settings({kA}, c.current));
    ASSERT_TRUE(r) << c.current << " / " << c.offered << ": " << r.error().message;
    // The outer result must succeed; its inner value is present only when a release is offered.
    EXPECT_EQ(r->has_value(), c.newer) << c.current << " / " << c.offered;
  }
}

// The release version is printed from the parsed Version, so the leading v's are gone and the
// build metadata stays.
TEST(Check, ReleaseVersionIsReserialisedWithoutV) {
  FakeTransport t;
  t.reply(kA, 200, manifest("vv2.6.0+build.5"));
  auto r = check_for_release(t, settings({kA}));
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->version, "2.6.0+build.5");
}

// 2.5.0 is not newer than 2.5.0, so the check ends with no release instead of failing on the
// missing linux entry.
TEST(Check, OlderReleaseIgnoresMissingPlatform) {
  FakeTransport t;
  t.reply(kA, 200, manifest("2.5.0", "windows-x86_64"));
  auto r = check_for_release(t, settings({kA}));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_FALSE(*r);
}

// "linux-<arch>-app" is preferred over "linux-<arch>", and other suffixes such as "-deb" or other
// architectures are never picked. When neither key exists, the error names both in that order. The
// expected text starts with a space and must match exactly.
TEST(Check, PlatformKeysAndTheirFallback) {
  // Each entry's url and signature end with its own key, so the picked key can be read back from
  // the release.
  auto body = [](std::vector<std::string> keys) {
    nlohmann::json platforms = nlohmann::json::object();
    for (const auto& k : keys) {
      platforms[k] = {{"url", "https://dl.example/" + k}, {"signature", "s-" + k}};
    }
    return nlohmann::json{{"version", "3.0.0"}, {"platforms", platforms}}.dump();
  };
  struct Case {
    std::vector<std::string> keys;
    std::string arch;
    std::string picked;  // empty: the not-found error
  };
  const std::vector<Case> cases = {
      {{"linux-x86_64-app", "linux-x86_64"}, "x86_64", "linux-x86_64-app"},
      {{"linux-x86_64"}, "x86_64", "linux-x86_64"},
      {{"linux-aarch64-app", "darwin-x86_64"}, "aarch64", "linux-aarch64-app"},
      {{"linux-x86_64-deb", "linux-aarch64", "windows-x86_64"}, "x86_64", ""},
      {{}, "x86_64", ""},
  };
  for (const auto& c : cases) {
    FakeTransport t;
    t.reply(kA, 200, body(c.keys));
    auto r = check_for_release(t, settings({kA}, "2.5.0", c.arch));
    if (c.picked.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, " None of the fallback platforms `[\"linux-" + c.arch +
                                       "-app\", \"linux-" + c.arch +
                                       "\"]` were found in the response `platforms` object");
    } else {
      ASSERT_TRUE(r && *r) << c.picked;
      EXPECT_EQ((*r)->url, "https://dl.example/" + c.picked);
      EXPECT_EQ((*r)->signature, "s-" + c.picked);
    }
  }
}

// With no platforms member, the top-level url and signature form the release.
TEST(Check, ManifestWithoutPlatformsUsesTopLevelUrl) {
  FakeTransport t;
  t.reply(kA, 200, R"({"version": "2.6.0", "url": "https://dl.example/x", "signature": "s"})");
  auto r = check_for_release(t, settings({kA}));
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->url, "https://dl.example/x");
}

// Accept is JSON and the User-Agent is "<package name>-updater/<current version>", keeping the
// pre-release part. A 204 answer is enough because only the request is inspected.
TEST(Check, SendsJsonAcceptAndUserAgent) {
  FakeTransport t;
  t.reply(kA, 204);
  ASSERT_TRUE(check_for_release(t, settings({kA}, "2.5.0-rc.1")));
  ASSERT_EQ(t.requests.size(), 1u);
  EXPECT_EQ(t.requests[0].accept, "application/json");
  EXPECT_EQ(t.requests[0].user_agent, "korvanta-updater/2.5.0-rc.1");
}

// A plain-http endpoint fails before the transport is called, and the message mentions https.
TEST(Check, RefusesPlainHttpEndpoints) {
  FakeTransport t;
  auto r = check_for_release(t, settings({"http://a.example/latest.json"}));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("https"), std::string::npos) << r.error().message;
  EXPECT_TRUE(t.requests.empty());
}

// {{target}}, {{arch}}, {{current_version}} and {{bundle_type}} are replaced wherever they appear,
// also in the encoded brace form %7B%7B…%7D%7D, and repeats are replaced each time. The version is
// percent-encoded, so "2.5.0+1" becomes "2.5.0%2B1". Unknown names and an unclosed placeholder
// stay as written.
TEST(Endpoint, SubstitutesVariables) {
  struct Case {
    std::string endpoint, current, expected;
  };
  const std::vector<Case> cases = {
      {"https://u.example/{{target}}/{{arch}}/{{current_version}}?b={{bundle_type}}", "2.5.0+1",
       "https://u.example/linux/x86_64/2.5.0%2B1?b=app"},
      {"https://u.example/%7B%7Btarget%7D%7D-%7B%7Barch%7D%7D/%7B%7Bcurrent_version%7D%7D"
       "/%7B%7Bbundle_type%7D%7D",
       "2.5.0", "https://u.example/linux-x86_64/2.5.0/app"},
      {"https://u.example/{{arch}}/{{arch}}/%7B%7Barch%7D%7D", "2.5.0",
       "https://u.example/x86_64/x86_64/x86_64"},
      {"https://u.example/{{current_version}}", "2.5.0-rc.1+build.7",
       "https://u.example/2.5.0-rc.1%2Bbuild.7"},
      {"https://u.example/{{unknown}}/{{target}", "2.5.0",
       "https://u.example/{{unknown}}/{{target}"},
      {"https://u.example/static.json", "2.5.0", "https://u.example/static.json"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell::updater::substitute_variables(c.endpoint, settings({}, c.current)),
              c.expected);
  }
}

// '+', control bytes 0x00–0x1F and 0x7F, and bytes above 0x7F become %XX with uppercase hex.
// Space, '~', '/', '?' and '#' pass through, and "ş" is the two UTF-8 bytes C5 9F. The explicit
// lengths keep the control bytes and the NUL inside the strings.
TEST(Endpoint, PercentEncodesVersionText) {
  EXPECT_EQ(shell::updater::percent_encode_version("2.5.0+1"), "2.5.0%2B1");
  EXPECT_EQ(shell::updater::percent_encode_version(std::string("a\x01 \x1f\x7f~/?#", 9)),
            "a%01 %1F%7F~/?#");
  EXPECT_EQ(shell::updater::percent_encode_version("ş"), "%C5%9F");
  EXPECT_EQ(shell::updater::percent_encode_version(std::string("\0", 1)), "%00");
}

// The fake answers only this exact encoded URL, and any other text would fail with "no answer".
// Success therefore shows that the substituted, encoded URL is the one requested.
TEST(Endpoint, SubstitutedVersionReachesTheRequest) {
  FakeTransport t;
  t.reply("https://u.example/linux/x86_64/2.5.0%2B1", 204);
  auto r = check_for_release(
      t, settings({"https://u.example/{{target}}/{{arch}}/{{current_version}}"}, "2.5.0+1"));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(t.urls(), (std::vector<std::string>{"https://u.example/linux/x86_64/2.5.0%2B1"}));
}

// The scheme must be https in any letter case, a host is needed, and a space in the path is
// refused.
TEST(Endpoint, OnlyHttpsUrls) {
  struct Case {
    std::string url;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"https://u.example/x.json", true},
      {"HTTPS://u.example/x.json", true},
      {"http://u.example/x.json", false},
      {"ftp://u.example/x.json", false},
      {"file:///etc/passwd", false},
      {"u.example/x.json", false},
      {"https://", false},
      {"", false},
      {"https://u.example/a b", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell::updater::parse_https_url(c.url).has_value(), c.ok) << c.url;
  }
}

TEST(Updater, NeedsEndpoints) {
  auto u = shell::updater::Updater::create(settings({}), std::make_shared<FakeTransport>());
  ASSERT_FALSE(u);
  EXPECT_EQ(u.error().message, "Updater does not have any endpoints set.");
}

// One http endpoint among valid ones is enough to refuse creation, and the message names that
// endpoint and mentions https.
TEST(Updater, RefusesInsecureEndpointAtCreation) {
  auto u = shell::updater::Updater::create(settings({kA, "http://b.example/x.json"}),
                                           std::make_shared<FakeTransport>());
  ASSERT_FALSE(u);
  EXPECT_NE(u.error().message.find("http://b.example/x.json"), std::string::npos)
      << u.error().message;
  EXPECT_NE(u.error().message.find("https"), std::string::npos) << u.error().message;
}

// check returns a result holding an optional update, whose release() carries the manifest's
// version.
TEST(Updater, CheckGivesAnUpdateHoldingTheRelease) {
  auto t = std::make_shared<FakeTransport>();
  t->reply(kA, 200, manifest("2.6.0"));
  auto u = shell::updater::Updater::create(settings({kA}), t);
  ASSERT_TRUE(u) << u.error().message;
  auto update = u->check();
  ASSERT_TRUE(update && *update);
  EXPECT_EQ((*update)->release().version, "2.6.0");
}

// A status outside 2xx gives "Download request failed with status: <code> <reason>" in backticks.
// A code such as 599 with no known reason gets "<unknown status code>". 200 and 206 give the body
// bytes. Every case makes exactly one request with an octet-stream Accept and the same User-Agent
// as the check.
TEST(Download, ErrorsAndSuccess) {
  shell::updater::Release release{"2.6.0", "https://dl.example/k.tar.gz", "sig"};
  struct Case {
    long status;
    std::string error;
  };
  const std::vector<Case> cases = {
      {404, "`Download request failed with status: 404 Not Found`"},
      {500, "`Download request failed with status: 500 Internal Server Error`"},
      {302, "`Download request failed with status: 302 Found`"},
      {599, "`Download request failed with status: 599 <unknown status code>`"},
      {200, ""},
      {206, ""},
  };
  for (const auto& c : cases) {
    FakeTransport t;
    t.reply(release.url, c.status, "archive bytes");
    auto r = shell::updater::download_release(t, settings({kA}), release);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(std::string(r->begin(), r->end()), "archive bytes");
    } else {
      ASSERT_FALSE(r) << c.status;
      EXPECT_EQ(r.error().message, c.error);
    }
    ASSERT_EQ(t.requests.size(), 1u);
    EXPECT_EQ(t.requests[0].accept, "application/octet-stream");
    EXPECT_EQ(t.requests[0].user_agent, "korvanta-updater/2.5.0");
  }
  // download_status_message gives the same text without the backticks.
  EXPECT_EQ(shell::updater::download_status_message(404),
            "Download request failed with status: 404 Not Found");
}

// An http URL is refused before any request. The same fake is then given a failure for the https
// URL, and that transport message must come back unchanged.
TEST(Download, RefusesPlainHttpAndPassesTransportErrors) {
  FakeTransport t;
  auto r = shell::updater::download_release(t, settings({kA}),
                                            {"2.6.0", "http://dl.example/k.tar.gz", "sig"});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("https"), std::string::npos);
  EXPECT_TRUE(t.requests.empty());

  t.fail("https://dl.example/k.tar.gz", "connection reset");
  r = shell::updater::download_release(t, settings({kA}),
                                       {"2.6.0", "https://dl.example/k.tar.gz", "sig"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "connection reset");
}

// settings_from_config reads endpoints and pubkey and accepts installMode "passive". It sets
// target "linux", bundle type "app", the machine's arch and the given current version.
TEST(Settings, ReadsTheConfigurationSection) {
  const auto current = shell::semver::parse("2.5.0").value();
  auto s = shell::updater::settings_from_config(
      nlohmann::json::parse(R"({"endpoints": ["https://a/", "https://b/"], "pubkey": "KEY",
                               "windows": {"installMode": "passive"}})"),
      current);
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(s->endpoints, (std::vector<std::string>{"https://a/", "https://b/"}));
  EXPECT_EQ(s->pubkey, "KEY");
  EXPECT_EQ(s->target, "linux");
  EXPECT_EQ(s->bundle_type, "app");
  EXPECT_EQ(s->arch, shell::updater::machine_arch().value());
  EXPECT_EQ(s->current_version, current);

  // Refused: a non-object top level, a missing pubkey, endpoints that are not a list of strings, a
  // non-string pubkey, an unknown installMode, and a windows member that is not an object.
  const std::vector<std::string> bad = {
      R"([])",
      R"({"endpoints": ["https://a/"]})",
      R"({"endpoints": "https://a/", "pubkey": "K"})",
      R"({"endpoints": [1], "pubkey": "K"})",
      R"({"endpoints": [], "pubkey": 5})",
      R"({"endpoints": [], "pubkey": "K", "windows": {"installMode": "loud"}})",
      R"({"endpoints": [], "pubkey": "K", "windows": 1})",
  };
  for (const auto& text : bad) {
    EXPECT_FALSE(shell::updater::settings_from_config(nlohmann::json::parse(text), current))
        << text;
  }
  // A config without endpoints is accepted, but Updater::create then refuses the resulting
  // settings, so the lack of endpoints is caught at creation.
  auto empty =
      shell::updater::settings_from_config(nlohmann::json::parse(R"({"pubkey": "K"})"), current);
  ASSERT_TRUE(empty);
  EXPECT_FALSE(shell::updater::Updater::create(*empty, std::make_shared<FakeTransport>()));
}

}  // namespace
