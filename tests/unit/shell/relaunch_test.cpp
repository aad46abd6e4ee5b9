/*
 * Tests three relaunch helpers. One reads the bundle executable name from plist text. One picks
 * the program to start again: the bundle's named executable when the program sits in a bundle's
 * Contents/MacOS folder next to an Info.plist, otherwise the program itself. One splits
 * NUL-separated argument text and drops the first entry. The tests are independent; only the
 * second touches the file system.
 */
#include "shell/detail/relaunch.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace shell::detail {
namespace {

TEST(Relaunch, ReadsTheBundleExecutableFromAPlist) {
  // The test expects a name only when a non-empty <string> directly follows the CFBundleExecutable
  // key and is closed. A value with path parts such as ../../evil is refused, and so is a key with
  // an integer value.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"<dict>\n  <key>CFBundleExecutable</key>\n  <string>korvanta</string>\n</dict>", "korvanta"},
      {"<key>CFBundleName</key><string>Korvanta</string>"
       "<key>CFBundleExecutable</key><string>korvanta-bin</string>",
       "korvanta-bin"},
      {"<key>CFBundleExecutable</key><integer>1</integer>", std::nullopt},
      {"<key>CFBundleExecutable</key><string></string>", std::nullopt},
      {"<key>CFBundleExecutable</key><string>../../evil</string>", std::nullopt},
      {"<key>CFBundleExecutable</key><string>korvanta", std::nullopt},
      {"<key>CFBundleName</key><string>Korvanta</string>", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [plist, expected] : cases) {
    EXPECT_EQ(plist_bundle_executable(plist), expected) << plist;
  }
}

TEST(Relaunch, StartsTheBundleExecutableOrThisProgram) {
  namespace fs = std::filesystem;
  // The process id keeps the folder apart from runs in parallel, and remove_all first clears
  // anything a crashed earlier run left behind.
  fs::path root = fs::temp_directory_path() / ("shell-relaunch-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::path macos = root / "Korvanta.app" / "Contents" / "MacOS";
  fs::create_directories(macos);
  // With no Info.plist yet, the program path comes back unchanged.
  EXPECT_EQ(relaunch_program(macos / "old"), macos / "old") << "no Info.plist";
  std::ofstream(root / "Korvanta.app" / "Contents" / "Info.plist")
      << "<plist><dict><key>CFBundleExecutable</key><string>korvanta</string></dict></plist>";
  EXPECT_EQ(relaunch_program(macos / "old"), macos / "korvanta");
  // A path outside any .app/Contents/MacOS layout is returned as given, even though the plist now
  // exists elsewhere under root.
  EXPECT_EQ(relaunch_program(root / "bin" / "korvanta"), root / "bin" / "korvanta");
  fs::remove_all(root);
}

TEST(Relaunch, KeepsTheArgumentsAfterTheProgram) {
  using namespace std::string_literals;
  // The trailing s makes a std::string literal, so the embedded NULs stay in the text instead of
  // ending it.
  EXPECT_EQ(arguments_after_program("prog\0korvanta://a\0--flag\0"s),
            (std::vector<std::string>{"korvanta://a", "--flag"}));
  EXPECT_EQ(arguments_after_program("prog\0"s), std::vector<std::string>{});
  EXPECT_EQ(arguments_after_program(""), std::vector<std::string>{});
  // An empty entry between two NULs is kept as an empty argument, not skipped.
  EXPECT_EQ(arguments_after_program("prog\0\0x\0"s), (std::vector<std::string>{"", "x"}));
}

}  // namespace
}  // namespace shell::detail
