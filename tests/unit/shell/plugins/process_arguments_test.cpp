// UTF-8 repair and the splitting of /proc/<pid>/cmdline.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/plugins/process_arguments.hpp"

namespace shell::plugins {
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

struct Split {
  const char* what;
  std::string raw;
  std::vector<std::string> args;
};

const Split kSplits[] = {
    {"nothing", "", {}},
    {"one", "prog\0"s, {"prog"}},
    {"two", "prog\0korvanta://a\0"s, {"prog", "korvanta://a"}},
    {"empty argument kept", "prog\0\0x\0"s, {"prog", "", "x"}},
    {"unterminated tail", "prog\0tail"s, {"prog", "tail"}},
    {"repaired", "prog\0\xFF\0"s, {"prog", R}},
};

TEST(CommandLine, SplitsAtEachNul) {
  for (const auto& c : kSplits) EXPECT_EQ(split_command_line(c.raw), c.args) << c.what;
}

TEST(CommandLine, ReadsThisProcess) {
  const auto args = process_arguments();
  ASSERT_FALSE(args.empty());
  EXPECT_NE(args.front().find("korvanta_plugin_tests"), std::string::npos) << args.front();
}

}  // namespace
}  // namespace shell::plugins
