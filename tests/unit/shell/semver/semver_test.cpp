/*
 * Checks the semver parser, printer, ordering and equality against tables of version texts. The
 * helper v turns a text into a Version. When parsing fails it records a non-fatal failure and
 * returns a default Version, so the rest of the test still runs. Accepted texts must print back
 * unchanged and refused texts must give an error. An ascending list is compared pair by pair, so
 * that precedence and then build metadata form one strict order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/semver.hpp"

namespace {

using shell::semver::compare;
using shell::semver::parse;
using shell::semver::Version;

Version v(const std::string& text) {
  auto parsed = parse(text);
  // The ternary reads error() only when parsing failed; on success it streams an empty text.
  EXPECT_TRUE(parsed) << text << ": " << (parsed ? "" : parsed.error().message);
  return parsed.value_or(Version{});
}

TEST(Semver, ParsesValidVersionsAndPrintsThemBack) {
  const std::vector<std::string> valid = {
      "0.0.0",
      "1.2.3",
      "10.20.30",
      "1.2.3-alpha",
      "1.2.3-alpha.1",
      "1.0.0-0.3.7",
      "1.0.0-x.7.z.92",
      "1.0.0-x-y-z.--",
      "1.0.0-0A.is.legal",
      "1.0.0+20130313144700",
      "1.0.0-beta+exp.sha.5114f85",
      "1.0.0+21AF26D3----117B344092BD",
      "1.0.0+001",
      "1.0.0-99999999999999999999999",
      "18446744073709551615.0.0",
  };
  // Printing must give back the exact input, so build identifiers such as "001" and a 23-digit
  // pre-release number are kept as written. The last entry is 2^64−1, which is accepted, while
  // 2^64 is in the refused list below.
  for (const auto& text : valid) {
    auto parsed = parse(text);
    ASSERT_TRUE(parsed) << text << ": " << parsed.error().message;
    EXPECT_EQ(shell::semver::to_string(*parsed), text);
  }
}

TEST(Semver, SplitsIntoParts) {
  const Version got = v("1.22.333-rc.1+build.007");
  EXPECT_EQ(got.major, 1u);
  EXPECT_EQ(got.minor, 22u);
  EXPECT_EQ(got.patch, 333u);
  EXPECT_EQ(got.pre, (std::vector<std::string>{"rc", "1"}));
  EXPECT_EQ(got.build, (std::vector<std::string>{"build", "007"}));
}

// Refused texts include leading zeros in core numbers and numeric pre-release identifiers, empty
// identifiers, trailing separators, characters such as '_' or 'é', surrounding whitespace, a "v"
// prefix and a core number one past 2^64−1. The last text is built with an explicit length of 6 so
// its NUL byte is really part of the input.
TEST(Semver, RejectsMalformedVersions) {
  const std::vector<std::string> invalid = {
      "",           "1",
      "1.2",        "1.2.3.4",
      "01.2.3",     "1.02.3",
      "1.2.03",     "1.2.3-01",
      "1.2.3-",     "1.2.3+",
      "1.2.3-a..b", "1.2.3+a..b",
      "1.2.3-a_b",  "1.2.3+a_b",
      " 1.2.3",     "1.2.3 ",
      "v1.2.3",     "1.2.3-+",
      "-1.2.3",     "1.2.3+a+b",
      "a.b.c",      "1..3",
      "1.2.-3",     "1.2.3-a.",
      "1.2.3-é",    "18446744073709551616.0.0",
      "1.2.3\n",    std::string("1.2.3\0", 6),
  };
  for (const auto& text : invalid) {
    EXPECT_FALSE(parse(text)) << "accepted: " << text;
  }
}

// Each version is strictly smaller than the next.
TEST(Semver, OrdersByPrecedenceThenBuildMetadata) {
  // Numeric pre-release identifiers sort by value and below alphanumeric ones, and a pre-release
  // sorts before its release. Build metadata only breaks ties. "+1" < "+1.0" because more
  // identifiers win. "+1.0" < "+01" because, at equal value, the leading-zero form goes after, and
  // "+10" < "+0010" the same way. "+A" < "+a" by byte value.
  const std::vector<std::string> ascending = {
      "0.9.99",
      "1.0.0-0",
      "1.0.0-9",
      "1.0.0-10",
      "1.0.0-99999999999999999999999",
      "1.0.0-alpha",
      "1.0.0-alpha.1",
      "1.0.0-alpha.beta",
      "1.0.0-beta",
      "1.0.0-beta.2",
      "1.0.0-beta.11",
      "1.0.0-rc.1",
      "1.0.0-rc.1+5",
      "1.0.0",
      "1.0.0+1",
      "1.0.0+1.0",
      "1.0.0+01",
      "1.0.0+2",
      "1.0.0+10",
      "1.0.0+0010",
      "1.0.0+99999999999999999999999",
      "1.0.0+A",
      "1.0.0+a",
      "1.0.0+a.1",
      "1.0.0+a.b",
      "1.0.0+b",
      "1.0.1",
      "1.9.0",
      "1.10.0",
      "2.0.0",
      "10.0.0",
  };
  std::vector<Version> versions;
  for (const auto& text : ascending) versions.push_back(v(text));
  for (std::size_t i = 0; i < versions.size(); ++i) {
    for (std::size_t j = 0; j < versions.size(); ++j) {
      const int expected = i < j ? -1 : (i > j ? 1 : 0);
      const int got = compare(versions[i], versions[j]);
      // compare may return any negative or positive number, so its sign is reduced to −1, 0 or 1
      // before matching. Running every ordered pair checks both directions and that each version
      // compares 0 with itself.
      EXPECT_EQ((got > 0) - (got < 0), expected) << ascending[i] << " vs " << ascending[j];
    }
  }
}

TEST(Semver, EqualityCoversEveryPart) {
  EXPECT_EQ(v("1.0.0+1"), v("1.0.0+1"));
  // "1" and "01" have equal numeric value, yet the versions are unequal, so equality does not
  // reduce build identifiers to numbers.
  EXPECT_NE(v("1.0.0+1"), v("1.0.0+01"));
  EXPECT_NE(v("1.0.0+1"), v("1.0.0"));
  EXPECT_NE(v("1.0.0-a"), v("1.0.0"));
  EXPECT_EQ(compare(v("1.0.0-rc.1+x"), v("1.0.0-rc.1+x")), 0);
}

}  // namespace
