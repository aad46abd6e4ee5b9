/*
 * Checks web::Glob against a table of patterns and texts: "*" and "?" wildcards, bracket classes
 * with ranges, negation by "!" or "^", backslash escapes, malformed patterns that compile must
 * refuse, and text that is not valid UTF-8. Each compiled glob must also give back its source
 * string unchanged.
 */
#include <gtest/gtest.h>

#include "web/glob.hpp"

namespace {

struct Case {
  const char* pattern;
  const char* text;
  bool match;
};

TEST(Glob, Matching) {
  // "?" counts code points, not bytes: "ü" is two bytes in UTF-8 yet matches a single "?". A "]"
  // first in a class and a "-" last in it are literal. The final case must come out false even
  // though its seven stars leave very many ways to split the text.
  const Case cases[] = {
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "main2", false},
      {"main", "mai", false},
      {"*", "", true},
      {"*", "anything/with/slashes", true},
      {"a*", "a", true},
      {"a*", "abc", true},
      {"a*", "ba", false},
      {"*b", "aab", true},
      {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxbyy", false},
      {"a**b", "ab", true},
      {"?", "x", true},
      {"?", "", false},
      {"?", "xy", false},
      {"?", "ü", true},
      {"a?c", "abc", true},
      {"[abc]", "b", true},
      {"[abc]", "d", false},
      {"[a-c]x", "cx", true},
      {"[!a-z]", "A", true},
      {"[!a-z]", "q", false},
      {"[^a-z]", "5", true},
      {"[]a]", "]", true},
      {"[a-]", "-", true},
      {"\\*", "*", true},
      {"\\*", "a", false},
      {"\\?x", "?x", true},
      {"[\\]]", "]", true},
      {"settings-*", "settings-window", true},
      {"*-dialog", "about-dialog", true},
      {"*-dialog", "dialog", false},
      {"", "", true},
      {"", "a", false},
      {"*a*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
  };
  for (const auto& c : cases) {
    auto g = web::Glob::compile(c.pattern);
    ASSERT_TRUE(g) << c.pattern;
    EXPECT_EQ(g->matches(c.text), c.match) << c.pattern << " vs " << c.text;
    EXPECT_EQ(g->source(), c.pattern);
  }
}

TEST(Glob, MalformedPatternsAreErrors) {
  // Unclosed classes, a trailing backslash and a range whose ends are reversed must all fail to
  // compile.
  for (const char* p : {"[", "[abc", "a[", "[!", "\\", "a\\", "[z-a]", "[\\"})
    EXPECT_FALSE(web::Glob::compile(p)) << p;
}

TEST(Glob, InvalidUtf8TextDoesNotMatchLiterals) {
  auto g = web::Glob::compile("?");
  ASSERT_TRUE(g);
  // A lone 0xff byte is not valid UTF-8; "?" still consumes it, but the literal "a" never matches
  // it.
  EXPECT_TRUE(g->matches("\xff"));
  EXPECT_FALSE(web::Glob::compile("a")->matches("\xff"));
}

}  // namespace
