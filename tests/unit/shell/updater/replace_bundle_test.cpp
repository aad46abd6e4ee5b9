// The updater's own installer, which swaps the whole bundle folder: what it refuses to put in
// place, and the folders it works in.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "shell/updater/bundle_check.hpp"
#include "shell/updater/unpack.hpp"
#include "shell/updater/updater.hpp"
#include "support.hpp"

namespace {

namespace fs = std::filesystem;
using shell::updater::replace_bundle;
using test::tree;

// SetUp writes an old bundle and records its tree, so tests can prove a refused install left it
// untouched.
class ReplaceBundle : public ::testing::Test {
 protected:
  void SetUp() override {
    test::write_file(bundle / "Contents/Info.plist", "<plist>2.5.0</plist>");
    test::write_file(bundle / "Contents/MacOS/korvanta", "old", 0755);
    old_tree = tree(bundle);
  }

  // Sorted so the comparison does not depend on directory order; hidden work folders would show up
  // here.
  std::vector<std::string> beside_bundle() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(apps)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  test::TempDir tmp;
  fs::path apps = tmp / "Applications";
  fs::path bundle = apps / "Korvanta.app";
  std::map<std::string, std::string> old_tree;
};

// Matches the files of test::release_bundle(). Folders do not appear, because tree() skips them.
const std::map<std::string, std::string> kNewTree = {
    {"Contents/Info.plist", "<plist>2.6.0</plist>"},
    {"Contents/MacOS/korvanta", "#!/bin/sh\n"},
    {"Contents/MacOS/libkorvanta-gtk.so",
     "\x7f"
     "ELF"},
    {"Contents/Resources/surum", "2.6.0"}};

// Every unrunnable shape gets the same message, leaves the old tree exactly as it was, and leaves
// no work folder beside it.
TEST_F(ReplaceBundle, RefusesWhatCannotStartTheProgramAndLeavesNothing) {
  for (const auto& shape : test::unrunnable_bundles()) {
    auto r = replace_bundle(bundle, test::make_tar(shape.entries), "korvanta");
    ASSERT_FALSE(r) << shape.name;
    EXPECT_EQ(r.error().message, shell::updater::not_runnable_message("korvanta")) << shape.name;
    EXPECT_EQ(tree(bundle), old_tree) << shape.name;
    EXPECT_EQ(beside_bundle(), std::vector<std::string>{"Korvanta.app"}) << shape.name;
  }
  // The same bundle for a program of another name is refused as well.
  auto other = replace_bundle(bundle, test::make_tar(test::release_bundle()), "korvanta-beta");
  ASSERT_FALSE(other);
  EXPECT_EQ(tree(bundle), old_tree);

  auto r = replace_bundle(bundle, test::make_tar(test::release_bundle()), "korvanta");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(tree(bundle), kNewTree);
  EXPECT_EQ(beside_bundle(), std::vector<std::string>{"Korvanta.app"});
}

TEST_F(ReplaceBundle, ClearsWhatAKilledRunLeftBeside) {
  // Both work folders are hidden siblings in the bundle's parent, named after the bundle.
  const auto at = shell::updater::replace_folders(bundle);
  EXPECT_EQ(at.fresh, apps / ".Korvanta.app.update");
  EXPECT_EQ(at.old, apps / ".Korvanta.app.old");
  struct Case {
    const char* name;
    std::function<void()> leave;
  };
  const Case cases[] = {
      {"a half-unpacked archive",
       [&] { test::write_file(at.fresh / "Contents/MacOS/korvanta", "half", 0755); }},
      {"a half-removed old bundle",
       [&] { test::write_file(at.old / "Contents/Resources/x", "x"); }},
      {"both, read-only inside",
       [&] {
         test::write_file(at.fresh / "Contents/Info.plist", "x");
         test::write_file(at.old / "Contents/Locked/f", "f");
         // Makes a folder inside the old copy read-only, so clearing it needs its permissions
         // changed back first.
         fs::permissions(at.old / "Contents/Locked", static_cast<fs::perms>(0555));
       }},
      {"the bundle moved aside, killed before the new one took its place",
       [&] {
         // Leaves no bundle at its own path, with the old one only in the .old folder.
         fs::rename(bundle, at.old);
         test::write_file(at.fresh / "Contents/MacOS/korvanta", "whole new", 0755);
       }},
  };
  for (const auto& c : cases) {
    (void)shell::updater::remove_tree(apps);
    SetUp();
    c.leave();
    auto r =
        replace_bundle(bundle.string() + "/", test::make_tar(test::release_bundle()), "korvanta");
    ASSERT_TRUE(r) << c.name << ": " << r.error().message;
    EXPECT_EQ(tree(bundle), kNewTree) << c.name;
    EXPECT_EQ(beside_bundle(), std::vector<std::string>{"Korvanta.app"}) << c.name;
  }
}

TEST_F(ReplaceBundle, AWrongArchiveAfterAKilledRunStillFindsTheBundleAgain) {
  // Killed between its two renames, then handed an archive it refuses: the bundle is back.
  fs::rename(bundle, shell::updater::replace_folders(bundle).old);
  // The refused archive must not leave the bundle missing: the copy in the .old folder is moved
  // back.
  auto r = replace_bundle(bundle, test::bytes_of("not an archive"), "korvanta");
  ASSERT_FALSE(r);
  EXPECT_EQ(tree(bundle), old_tree);
  EXPECT_EQ(beside_bundle(), std::vector<std::string>{"Korvanta.app"});
}

}  // namespace
