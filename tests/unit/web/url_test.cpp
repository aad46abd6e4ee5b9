#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "web/url.hpp"

namespace {

using web::Url;

TEST(Url, ComponentAccessors) {
  auto u = Url::parse("HTTPS://us%65r:p%40ss@Example.COM:8443/a/./b/../c?q=1#frag");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->href(), "https://us%65r:p%40ss@example.com:8443/a/c?q=1#frag");
  EXPECT_EQ(u->scheme(), "https");
  EXPECT_EQ(u->protocol(), "https:");
  EXPECT_EQ(u->username(), "us%65r");
  EXPECT_EQ(u->password(), "p%40ss");
  EXPECT_EQ(u->host(), "example.com");
  EXPECT_EQ(u->hostname(), "example.com");
  EXPECT_EQ(u->port(), 8443);
  EXPECT_EQ(u->pathname(), "/a/c");
  EXPECT_EQ(u->search(), "?q=1");
  EXPECT_EQ(u->query(), "q=1");
  EXPECT_EQ(u->hash(), "#frag");
  EXPECT_EQ(u->fragment(), "frag");
  EXPECT_TRUE(u->is_special());
  EXPECT_FALSE(u->has_opaque_path());
}

TEST(Url, EmptyAndAbsentQueryAndFragmentDiffer) {
  struct Case {
    const char* input;
    std::optional<std::string_view> query, fragment;
    std::string_view search, hash;
  };
  const Case cases[] = {
      {"https://x/", std::nullopt, std::nullopt, "", ""}, {"https://x/?", "", std::nullopt, "", ""},
      {"https://x/#", std::nullopt, "", "", ""},          {"https://x/?#", "", "", "", ""},
      {"https://x/?a#b", "a", "b", "?a", "#b"},
  };
  for (const auto& c : cases) {
    auto u = Url::parse(c.input);
    ASSERT_TRUE(u) << c.input;
    EXPECT_EQ(u->query(), c.query) << c.input;
    EXPECT_EQ(u->fragment(), c.fragment) << c.input;
    EXPECT_EQ(u->search(), c.search) << c.input;
    EXPECT_EQ(u->hash(), c.hash) << c.input;
  }
}

TEST(Url, HostAndPortForms) {
  struct Case {
    const char* input;
    std::optional<std::string_view> host;
    std::optional<std::uint16_t> port;
  };
  const Case cases[] = {
      {"http://x:80/", "x", std::nullopt},
      {"http://x:0080/", "x", std::nullopt},
      {"http://x:81/", "x", 81},
      {"https://x:443/", "x", std::nullopt},
      {"ws://x:443/", "x", 443},
      {"ftp://x:21/", "x", std::nullopt},
      {"foo://x:80/", "x", 80},
      {"foo:/path", std::nullopt, std::nullopt},
      {"foo:///path", "", std::nullopt},
      {"file:///etc", "", std::nullopt},
      {"file://localhost/etc", "", std::nullopt},
      {"http://0x7f.1/", "127.0.0.1", std::nullopt},
      {"http://0300.0250.0.1/", "192.168.0.1", std::nullopt},
      {"http://4294967295/", "255.255.255.255", std::nullopt},
      {"http://[0:0:0:0:0:0:0:1]/", "[::1]", std::nullopt},
      {"http://[1:0:0:2:0:0:0:3]/", "[1:0:0:2::3]", std::nullopt},
      {"http://[1:0:0:0:2:0:0:3]/", "[1::2:0:0:3]", std::nullopt},
      {"http://[::ffff:192.168.0.1]/", "[::ffff:c0a8:1]", std::nullopt},
      {"http://[1:2:3:4:5:6:7:0]/", "[1:2:3:4:5:6:7:0]", std::nullopt},
      {"http://bücher.de/", "xn--bcher-kva.de", std::nullopt},
      {"http://☕.example/", "xn--53h.example", std::nullopt},
  };
  for (const auto& c : cases) {
    auto u = Url::parse(c.input);
    ASSERT_TRUE(u) << c.input << ": " << u.error().message;
    EXPECT_EQ(u->host(), c.host) << c.input;
    EXPECT_EQ(u->port(), c.port) << c.input;
  }
}

TEST(Url, FailuresAreValuesWithAReason) {
  const char* bad[] = {"",
                       "no-scheme",
                       "http://",
                       "http://a b/",
                       "http://x:65536/",
                       "http://x:8o/",
                       "http://[::1/",
                       "http://[1:2:3:4:5:6:7:8:9]/",
                       "http://1.2.3.4.5/",
                       "http://256.0.0.1/",
                       "http://user@/",
                       "http://%zz%/",
                       "https://xn--ab\xff/",
                       "http://\xe2\x80\x8c.com/"};
  for (const char* s : bad) {
    auto u = Url::parse(s);
    ASSERT_FALSE(u) << s << " parsed as " << u->href();
    EXPECT_EQ(u.error().message.rfind("invalid URL", 0), 0u) << u.error().message;
  }
}

TEST(Url, RelativeResolution) {
  auto base = *Url::parse("https://a.example/b/c/d;p?q#f");
  const std::pair<const char*, const char*> cases[] = {
      {"g", "https://a.example/b/c/g"},
      {"./g", "https://a.example/b/c/g"},
      {"g/", "https://a.example/b/c/g/"},
      {"/g", "https://a.example/g"},
      {"//g", "https://g/"},
      {"?y", "https://a.example/b/c/d;p?y"},
      {"#s", "https://a.example/b/c/d;p?q#s"},
      {"", "https://a.example/b/c/d;p?q"},
      {"..", "https://a.example/b/"},
      {"../../../g", "https://a.example/g"},
      {"\\g", "https://a.example/g"},
      {"http:g", "http://g/"},
      {"https:g", "https://a.example/b/c/g"},
      {"mailto:x", "mailto:x"},
  };
  for (auto [input, want] : cases) {
    auto u = Url::parse(input, &base);
    ASSERT_TRUE(u) << input;
    EXPECT_EQ(u->href(), want) << input;
  }
  auto opaque = *Url::parse("mailto:someone@example.com");
  EXPECT_FALSE(Url::parse("x", &opaque));
  EXPECT_EQ(Url::parse("#top", &opaque)->href(), "mailto:someone@example.com#top");
}

TEST(Url, PathWithoutHostKeepsItsShape) {
  auto u = Url::parse("web+demo:/.//not-a-host/");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->href(), "web+demo:/.//not-a-host/");
  EXPECT_EQ(u->pathname(), "//not-a-host/");
  EXPECT_FALSE(u->host());
  auto again = Url::parse(u->href());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->href(), u->href());
}

TEST(Url, IllFormedUtf8BecomesReplacementCharacters) {
  auto u = Url::parse("https://x/\xff\xc3(?\xed\xa0\x80#\xf0\x9f");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->href(), "https://x/%EF%BF%BD%EF%BF%BD(?%EF%BF%BD%EF%BF%BD%EF%BF%BD#%EF%BF%BD");
}

TEST(Url, NulAndControlBytes) {
  std::string in("http://x/a\0b", 12);
  auto u = Url::parse(in);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->pathname(), "/a%00b");
  EXPECT_FALSE(Url::parse(std::string("http://a\0b/", 11)));
}

// Serialising then parsing gives the same URL, for every corpus line and random mutations of it.
TEST(Url, ReparsingTheHrefIsStable) {
  std::ifstream corpus(KORVANTA_WEB_TEST_DIR "/url-corpus.txt");
  std::vector<std::string> lines;
  for (std::string line; std::getline(corpus, line);) lines.push_back(line);
  ASSERT_GT(lines.size(), 100u);
  std::mt19937 rng(12345);
  const std::string alphabet = "/\\?#@:.%[]25eE aZ\t\x01\x7f\xc3\xa4\xff";
  int checked = 0;
  for (const std::string& line : lines) {
    for (int round = 0; round < 20; ++round) {
      std::string s = line;
      for (int k = 0; round > 0 && k < 3; ++k) {
        std::size_t pos = s.empty() ? 0 : rng() % (s.size() + 1);
        s.insert(pos, 1, alphabet[rng() % alphabet.size()]);
      }
      auto u = Url::parse(s);
      if (!u) continue;
      auto again = Url::parse(u->href());
      ASSERT_TRUE(again) << "href " << u->href() << " of " << s << " does not parse";
      EXPECT_EQ(again->href(), u->href()) << s;
      ++checked;
    }
  }
  EXPECT_GT(checked, 1000);
}

TEST(Url, VeryLongInputs) {
  std::string path(200000, 'a');
  auto u = Url::parse("https://x/" + path);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->pathname().size(), path.size() + 1);
  std::string dots;
  for (int i = 0; i < 20000; ++i) dots += "../";
  EXPECT_EQ(Url::parse("https://x/" + dots + "y")->href(), "https://x/y");
  EXPECT_FALSE(Url::parse("https://" + std::string(100000, '[') + "/"));
}

}  // namespace
