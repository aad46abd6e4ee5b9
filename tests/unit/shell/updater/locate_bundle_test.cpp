// Locating the application bundle from the executable's path.
#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "shell/updater/bundle_check.hpp"
#include "temp_dir.hpp"

namespace shell::updater {
namespace {

using korvanta::test::TempDir;
namespace fs = std::filesystem;

// Writes a small shell script named korvanta into the given folder, creating its parents, and
// returns its path; no execute permission is set.
fs::path make_exe(const fs::path& macos_folder) {
  fs::create_directories(macos_folder);
  std::ofstream(macos_folder / "korvanta") << "#!/bin/sh\n";
  return macos_folder / "korvanta";
}

// The folder three levels above the executable, whose name ends in ".app", is the bundle, returned
// in canonical form.
TEST(Bundle, FoundFromTheExecutableThreeLevelsDown) {
  TempDir temp;
  auto exe = make_exe(temp.path() / "Foo.app/Contents/MacOS");
  auto bundle = bundle_of_executable(exe);
  ASSERT_TRUE(bundle.has_value());
  EXPECT_EQ(*bundle, fs::canonical(temp.path() / "Foo.app"));
}

// The executable path is resolved through links first, so the link's own place is irrelevant and
// the target's place decides.
TEST(Bundle, ThroughASymbolicLinkTheTargetsBundleCounts) {
  TempDir temp;
  auto exe = make_exe(temp.path() / "Real.app/Contents/MacOS");
  // The link itself sits three levels under a folder that is no bundle.
  fs::create_directories(temp.path() / "bin/a/b");
  fs::create_symlink(exe, temp.path() / "bin/a/b/korvanta");
  auto bundle = bundle_of_executable(temp.path() / "bin/a/b/korvanta");
  ASSERT_TRUE(bundle.has_value());
  EXPECT_EQ(*bundle, fs::canonical(temp.path() / "Real.app"));

  // And a link inside a bundle-shaped tree that points outside finds nothing.
  auto plain = make_exe(temp.path() / "x/y/z");
  fs::create_directories(temp.path() / "Fake.app/Contents/MacOS");
  fs::create_symlink(plain, temp.path() / "Fake.app/Contents/MacOS/korvanta");
  // The target sits under x/y/z, so the bundle-shaped path of the link itself does not count.
  EXPECT_FALSE(bundle_of_executable(temp.path() / "Fake.app/Contents/MacOS/korvanta"));
}

// The extension must be exactly lowercase ".app" on a name longer than the extension itself. The
// executable must exist, and a path with too few parents finds nothing.
TEST(Bundle, NotFound) {
  TempDir temp;
  struct Case {
    const char* what;
    fs::path exe;
  };
  std::vector<Case> cases;
  cases.push_back({"capital extension", make_exe(temp.path() / "Foo.APP/Contents/MacOS")});
  cases.push_back({"no extension", make_exe(temp.path() / "Foo/Contents/MacOS")});
  cases.push_back({"other extension", make_exe(temp.path() / "Foo.apps/Contents/MacOS")});
  cases.push_back({"hidden name", make_exe(temp.path() / ".app/Contents/MacOS")});
  {
    // "Contents" is a file: the executable sits in a folder of another name.
    auto exe = make_exe(temp.path() / "Bar.app/Other/MacOS");
    // A "Contents" entry exists here but is a regular file, and the bundle is refused.
    std::ofstream(temp.path() / "Bar.app/Contents") << "file";
    cases.push_back({"Contents is a file", exe});
  }
  cases.push_back({"missing executable", temp.path() / "Gone.app/Contents/MacOS/korvanta"});
  cases.push_back({"too close to the root", fs::path("/korvanta")});
  for (const auto& c : cases) EXPECT_FALSE(bundle_of_executable(c.exe)) << c.what;
}

// The executable sits under Inner/MacOS, yet the bundle is found once Baz.app has a Contents entry
// linking to a folder. Together with the file case above, this shows that Contents must resolve to
// a folder, while the name of the folder holding MacOS does not matter.
TEST(Bundle, ContentsThroughASymbolicLinkToAFolderCounts) {
  TempDir temp;
  auto exe = make_exe(temp.path() / "Baz.app/Inner/MacOS");
  fs::create_directories(temp.path() / "elsewhere");
  fs::create_directory_symlink(temp.path() / "elsewhere", temp.path() / "Baz.app/Contents");
  auto bundle = bundle_of_executable(exe);
  ASSERT_TRUE(bundle.has_value());
  EXPECT_EQ(bundle->filename(), "Baz.app");
}

}  // namespace
}  // namespace shell::updater
