// The pure pieces of `bosta` and `bildir`.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "commands/commands.hpp"

namespace {

using korvanta::commands::idle_seconds_to_u64;
using korvanta::commands::utf8_prefix;

// `kMax` is the value the conversion saturates at, for 2^64 and anything larger.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(IdleSeconds, ConvertsToWholeSeconds) {
  struct Row {
    double seconds;
    std::uint64_t expected;
  };
  // The conversion truncates toward zero and clamps. Zero, negative zero, negatives, both
  // infinities, NaN and the smallest subnormal all give 0. Values from 2^64 upward give `kMax`.
  // The largest double below 2^64 converts exactly.
  const Row rows[] = {
      {12.9, 12},
      {0.4, 0},
      {1.0, 1},
      {0.0, 0},
      {-0.0, 0},
      {-1.0, 0},
      {-1e300, 0},
      {std::numeric_limits<double>::infinity(), 0},
      {-std::numeric_limits<double>::infinity(), 0},
      {std::numeric_limits<double>::quiet_NaN(), 0},
      {std::numeric_limits<double>::denorm_min(), 0},
      {9007199254740993.0, 9007199254740992},           // the double nearest, truncated exactly
      {18446744073709549568.0, 18446744073709549568u},  // largest double below 2^64
      {18446744073709551616.0, kMax},                   // 2^64
      {1e30, kMax},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(idle_seconds_to_u64(row.seconds), row.expected) << "seconds " << row.seconds;
  }
}

// This is the same helper as in the command tests, private to this file's unnamed namespace.
std::string repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(Utf8Prefix, CountsScalarValuesNotBytes) {
  struct Row {
    std::string text;
    std::size_t limit;
    std::string expected;
  };
  const std::string ascii121 = repeat("a", 121);
  const std::string turkish = "İşçi ğüzel";  // multi-byte letters throughout
  // The limit counts Unicode scalar values, so a four-byte emoji counts once. "a", emoji, "b" with
  // limit 2 keeps "a" and the emoji. A limit at or above the length returns the text unchanged,
  // and limit 0 gives an empty string.
  const Row rows[] = {
      {"", 5, ""},
      {"abc", 0, ""},
      {"abc", 3, "abc"},
      {"abc", 2, "ab"},
      {ascii121, 120, repeat("a", 120)},
      {repeat("ş", 121), 120, repeat("ş", 120)},
      {repeat("\U0001F600", 121), 120, repeat("\U0001F600", 120)},  // outside the BMP: one each
      {"a\U0001F600b", 2, "a\U0001F600"},
      {turkish, 3, "İşç"},
      {turkish, 100, turkish},
      {repeat("é", 300), 300, repeat("é", 300)},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(utf8_prefix(row.text, row.limit), row.expected)
        << "text \"" << row.text << "\" limit " << row.limit;
  }
}

}  // namespace
