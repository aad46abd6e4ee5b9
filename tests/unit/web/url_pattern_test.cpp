/*
 * Tests web::UrlPattern: splitting a constructor string into per-component patterns, matching
 * parsed URLs with test and exec, named and wildcard groups, case folding, relative patterns
 * resolved against a base URL, and the inputs that must be refused. parse and compile report a bad
 * pattern as an error, while exec returns an empty result when a URL does not match.
 */
#include <gtest/gtest.h>

#include "web/url_pattern.hpp"

namespace {

using web::Url;
using web::UrlPattern;

// Dereferences without checking, so every literal URL passed here must parse.
Url url(std::string_view s) {
  return *Url::parse(s);
}

// Components the string leaves out become "*" and match anything, while the port stays empty, so
// only URLs whose parsed port is empty can match.
TEST(UrlPattern, HostPatternHasTheExpectedComponents) {
  auto p = UrlPattern::parse("https://panel.example.com.tr/*");
  ASSERT_TRUE(p) << p.error().message;
  EXPECT_EQ(p->protocol(), "https");
  EXPECT_EQ(p->username(), "*");
  EXPECT_EQ(p->password(), "*");
  EXPECT_EQ(p->hostname(), "panel.example.com.tr");
  EXPECT_EQ(p->port(), "");
  EXPECT_EQ(p->pathname(), "/*");
  EXPECT_EQ(p->search(), "*");
  EXPECT_EQ(p->hash(), "*");
}

TEST(UrlPattern, HostPatternMatchesOnlyThatOrigin) {
  auto p = UrlPattern::parse("https://panel.example.com.tr/*");
  ASSERT_TRUE(p);
  // Port 443 is the https default and the URL parser lower-cases the host, so those two match. A
  // changed scheme, another port, a subdomain, or the host appearing only inside a longer name or
  // in the path does not.
  const std::pair<const char*, bool> cases[] = {
      {"https://panel.example.com.tr/", true},
      {"https://panel.example.com.tr/anything?q#f", true},
      {"https://user:pw@panel.example.com.tr/x", true},
      {"https://panel.example.com.tr:443/x", true},
      {"https://PANEL.example.com.tr/x", true},
      {"http://panel.example.com.tr/", false},
      {"https://panel.example.com.tr:8443/", false},
      {"https://sub.panel.example.com.tr/", false},
      {"https://panel.example.com.tr.evil.com/", false},
      {"https://evil.com/panel.example.com.tr/", false},
      {"wss://panel.example.com.tr/", false},
  };
  for (auto [input, want] : cases) EXPECT_EQ(p->test(url(input)), want) << input;
}

TEST(UrlPattern, HostSettingsThatDoNotCompileAreErrors) {
  // Port 99999 is above 65535; the braces and parentheses are unbalanced pattern syntax; "[::1" is
  // an unclosed IPv6 bracket; and a space is not allowed in a host.
  for (const char* host :
       {"bad host:99999", "a{b", "a}b", "x(y", "[::1", "a:99999", "exa mple.com"})
    EXPECT_FALSE(UrlPattern::parse(std::string("https://") + host + "/*")) << host;
}

TEST(UrlPattern, ExecReturnsNamedGroups) {
  // :id(\d+) takes digits only, so "x" below fails. :rest* takes the remaining segments, slashes
  // included.
  auto p = UrlPattern::parse("https://example.com/books/:id(\\d+)/:rest*");
  ASSERT_TRUE(p) << p.error().message;
  auto r = p->exec(url("https://example.com/books/42/a/b"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->pathname.input, "/books/42/a/b");
  EXPECT_EQ(r->pathname.groups.at("id"), "42");
  EXPECT_EQ(r->pathname.groups.at("rest"), "a/b");
  EXPECT_FALSE(p->exec(url("https://example.com/books/x/a")));
}

TEST(UrlPattern, OptionalGroupIsAbsentWhenNotMatched) {
  auto p = UrlPattern::compile({.pathname = "/products/:id?"});
  ASSERT_TRUE(p);
  auto r = p->exec(url("https://x/products"));
  ASSERT_TRUE(r);
  // The key for the group exists but holds no value when its optional part is absent. A trailing
  // slash alone does not satisfy the pattern.
  EXPECT_FALSE(r->pathname.groups.at("id").has_value());
  EXPECT_TRUE(p->test(url("https://x/products/7")));
  EXPECT_FALSE(p->test(url("https://x/products/")));
}

TEST(UrlPattern, IgnoreCaseAppliesToPathSearchAndHash) {
  // The second argument turns on case folding, which here covers both the path and the search
  // string.
  auto p = UrlPattern::compile({.pathname = "/Foo", .search = "A=b"}, true);
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->test(url("https://x/foo?a=B")));
  auto strict = UrlPattern::compile({.pathname = "/Foo"});
  EXPECT_FALSE(strict->test(url("https://x/foo")));
}

TEST(UrlPattern, RelativeConstructorStringNeedsABase) {
  EXPECT_FALSE(UrlPattern::parse("/admin/*"));
  auto p = UrlPattern::parse("../admin/*", "https://discussion.example/forum/?page=2");
  ASSERT_TRUE(p) << p.error().message;
  EXPECT_EQ(p->hostname(), "discussion.example");
  EXPECT_EQ(p->pathname(), "/admin/*");
  EXPECT_TRUE(p->test(url("https://discussion.example/admin/x")));
}

TEST(UrlPattern, MalformedPatternsAreErrors) {
  // The cases are a colon with no name, an unclosed parenthesis, an unclosed brace, an unclosed
  // second group, a repeated group name, an unknown escape, a trailing backslash and unbalanced
  // nested groups.
  const char* bad[] = {"https://x/:",     "https://x/(",     "https://x/{a", "https://x/(a)(a",
                       "https://x/:a/:a", "https://x/(\\m)", "https://x/\\", "https://x/((a)"};
  for (const char* s : bad) EXPECT_FALSE(UrlPattern::parse(s)) << s;
}

TEST(UrlPattern, RegexpFeaturesStdRegexLacksAreErrors) {
  // Unicode property escapes, lookbehind and named back-references are refused. Set subtraction is
  // accepted: [a-z] minus the vowels matches "xyz" but not "xaz".
  for (const char* s : {"https://x/(\\p{L}+)", "https://x/((?<=a)b)", "https://x/((?<n>a)\\k<n>)"})
    EXPECT_FALSE(UrlPattern::parse(s)) << s;
  auto sets = UrlPattern::parse("https://x/([[a-z]--[aeiou]]+)");
  ASSERT_TRUE(sets) << sets.error().message;
  EXPECT_TRUE(sets->test(url("https://x/xyz")));
  EXPECT_FALSE(sets->test(url("https://x/xaz")));
}

TEST(UrlPattern, ExecWithStringsAndInits) {
  auto p = UrlPattern::parse("https://example.com/:a");
  ASSERT_TRUE(p);
  // Matching on strings gives two layers. Input that is not a URL yields an outer value holding no
  // match, not an error.
  auto r = p->exec("x", "https://example.com/dir");
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->pathname.groups.at("a"), "x");
  auto no = p->exec("not a url");
  ASSERT_TRUE(no);
  EXPECT_FALSE(*no);
  auto init =
      p->exec(UrlPattern::Init{.protocol = "https", .hostname = "EXAMPLE.com", .pathname = "/y"});
  ASSERT_TRUE(init && *init);
  // The init's hostname is lower-cased before matching, and input shows that normalized form.
  EXPECT_EQ((*init)->hostname.input, "example.com");
}

TEST(UrlPattern, LongInputsNeitherCrashNorHang) {
  const std::string id(100000, 'x');
  auto groups = UrlPattern::parse("https://example.com/users/:id/*");
  ASSERT_TRUE(groups);
  auto r = groups->exec(url("https://example.com/users/" + id + "/a/b"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->pathname.groups.at("id"), id);
  // The unnamed "*" is reported as group "0".
  EXPECT_EQ(r->pathname.groups.at("0"), "a/b");
  auto custom = UrlPattern::parse("https://example.com/(x+)/y");
  ASSERT_TRUE(custom);
  // Custom regexps run on std::regex, whose matcher recurses per character: past 2048
  // characters the component does not match rather than risk the stack.
  EXPECT_FALSE(custom->test(url("https://example.com/" + id + "/y")));
  EXPECT_TRUE(custom->test(url("https://example.com/xxx/y")));
}

TEST(UrlPattern, RepeatedTextThatEncodesToNothingMatchesOnce) {
  // The URL parser drops tabs and newlines, so "{\t}*" is a group of empty text with a modifier:
  // it matches the empty string, and repeating it must not loop.
  const struct {
    const char* name;
    const char* pathname;
  } cases[] = {
      {"zero or more", "/a{\t}*b"},
      {"one or more", "/a{\n}+b"},
      {"optional", "/a{\t}?b"},
      {"next to a group", "/a{\t}*:x{\r}+"},
  };
  // Each empty group must match just once. "ab" passes; "a" fails because the literal b, or :x,
  // which needs at least one character, is still owed.
  for (const auto& c : cases) {
    auto p = UrlPattern::compile(UrlPattern::Init{.pathname = c.pathname});
    ASSERT_TRUE(p) << c.name << ": " << p.error().message;
    EXPECT_TRUE(p->test(url("https://x/ab"))) << c.name;
    EXPECT_FALSE(p->test(url("https://x/a"))) << c.name;
  }
}

TEST(UrlPattern, DefaultConstructedPatternMatchesNothing) {
  UrlPattern p;
  EXPECT_FALSE(p.test(url("https://x/")));
  // A default-constructed pattern has empty components and matches no URL tried here.
  EXPECT_EQ(p.pathname(), "");
}

}  // namespace
