// The UTF-8 check and repair the layers above use.
#include "web/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace web {
namespace {

using namespace std::string_literals;
const std::string R = "\xEF\xBF\xBD";  // U+FFFD

struct Repair {
  const char* what;
  std::string input;
  std::string repaired;
};

const Repair kRepairs[] = {
    {"empty", "", ""},
    {"ASCII", "/home/user", "/home/user"},
    {"two-byte", "\xC3\xA7", "\xC3\xA7"},
    {"three-byte", "\xE2\x82\xAC", "\xE2\x82\xAC"},
    {"four-byte", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    {"NUL kept", "a\0b"s, "a\0b"s},
    {"lone continuation", "a\x80z", "a" + R + "z"},
    {"stray 0xFF", "\xFF", R},
    {"truncated two-byte at end", "x\xC3", "x" + R},
    {"truncated four-byte is one subpart", "\xF0\x9F\x98z", R + "z"},
    {"overlong two-byte", "\xC0\xAF", R + R},
    {"overlong three-byte", "\xE0\x80\x80", R + R + R},
    {"surrogate", "\xED\xA0\x80", R + R + R},
    {"above U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
    {"U+10FFFF is fine", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
    {"bad lead then valid",
     "\xE2\x82"
     "\xC3\xA7",
     R + "\xC3\xA7"},
};

TEST(Utf8, RepairsEachMaximalSubpartOnce) {
  for (const auto& c : kRepairs) {
    EXPECT_EQ(to_utf8_lossy(c.input), c.repaired) << c.what;
    EXPECT_EQ(is_utf8(c.input), c.input == c.repaired) << c.what;
    EXPECT_TRUE(is_utf8(to_utf8_lossy(c.input))) << c.what;
  }
}

// Each step: a code point, or nothing (0xFFFFFFFF here) for an ill-formed byte.
std::u32string walk(const std::string& text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) out.push_back(next_code_point(text, i).value_or(~0u));
  return out;
}

TEST(Utf8, WalksCodePointsAndStopsOnlyAtIllFormedBytes) {
  EXPECT_EQ(walk("a\xC3\xA7\xE2\x82\xAC\xF0\x9F\x98\x80"), U"a\u00E7\u20AC\U0001F600");
  EXPECT_EQ(walk("\xF4\x8F\xBF\xBF"), U"\U0010FFFF");
  EXPECT_EQ(walk("a\x80z"), (std::u32string{U'a', ~0u, U'z'}));
  for (const auto& c : kRepairs) {
    EXPECT_EQ(walk(c.input).find(~0u) == std::u32string::npos, is_utf8(c.input)) << c.what;
  }
}

}  // namespace
}  // namespace web
