// The splitting of /proc/<pid>/cmdline into arguments repaired to UTF-8.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/plugins/process_arguments.hpp"

namespace shell::plugins {
namespace {

using namespace std::string_literals;
const std::string R = "\xEF\xBF\xBD";  // U+FFFD

struct Split {
  const char* what;
  std::string raw;
  std::vector<std::string> args;
};

// Each NUL ends an argument. An empty buffer gives no arguments, and two adjacent NULs give an
// empty one. A tail without a final NUL still counts, and an ill-formed byte becomes U+FFFD.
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
  // The first argument is the running test binary's path, which contains its name.
  EXPECT_NE(args.front().find("korvanta_plugin_tests"), std::string::npos) << args.front();
}

}  // namespace
}  // namespace shell::plugins
