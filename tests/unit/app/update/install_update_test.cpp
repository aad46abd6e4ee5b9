/*
 * Checks in-place replacement of a bundle's Contents from a gzip-compressed tar archive. The
 * installer works in staging and backup folders beside the bundle, and after each run only the
 * bundle may remain in its parent. The Install fixture builds a bundle with an old executable and
 * resource, snapshots that tree, and puts a file outside the bundle. expect_untouched compares the
 * snapshot, the parent folder and the outside file after every refused archive. Archives come from
 * test::make_tar entry lists, and each test checks the resulting tree, file modes and times, or
 * the exact error message.
 */
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support.hpp"
#include "update/install_update.hpp"

namespace {

namespace fs = std::filesystem;
using korvanta::update::install_update;
using test::dir;
using test::Entry;
using test::file;
using test::symlink;
using test::tree;

// The message for any archive whose layout fails the structure check; tests compare it exactly.
const std::string kStructure = "güncelleme paketi beklenen yapıda değil";

// The name the running program has in the bundle.
constexpr std::string_view kExe = "korvanta";

// Fixes the program name to kExe, so each test passes only the bundle and the archive.
shell::result<> install_update_into(const fs::path& bundle, std::span<const std::uint8_t> archive) {
  return korvanta::update::install_update_into(bundle, archive, kExe);
}

// lstat reads a symlink's own mode, not its target's. The mask keeps the permission, setuid,
// setgid and sticky bits.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    test::write_file(bundle / "Contents/MacOS/korvanta", "old", 0755);
    test::write_file(bundle / "Contents/Resources/old.txt", "old resource");
    // The snapshot is taken before the outside file is written, and that file lies outside the
    // bundle anyway.
    old_tree = tree(bundle);
    test::write_file(outside / "keep.txt", "keep");
  }

  // A well-formed archive: the top folder, then Contents with Info.plist, the kExe executable with
  // a fixed mtime, a helper, a module, a relative symlink and a resource.
  static std::vector<Entry> good_entries() {
    auto exe = file("Korvanta.app/Contents/MacOS/korvanta", "new", 0755);
    exe.mtime = 1234567890;
    return {dir("Korvanta.app/"),
            dir("Korvanta.app/Contents/"),
            file("Korvanta.app/Contents/Info.plist", "<plist/>"),
            dir("Korvanta.app/Contents/MacOS/"),
            exe,
            file("Korvanta.app/Contents/MacOS/helper", "#!/bin/sh\n", 0700),
            file("Korvanta.app/Contents/MacOS/libkorvanta-gtk.so", "module", 0644),
            symlink("Korvanta.app/Contents/MacOS/current", "korvanta"),
            file("Korvanta.app/Contents/Resources/new.txt", "new resource", 0640)};
  }
  // Keys are relative to the bundle, and a symlink shows as "-> target". old.txt is absent because
  // Contents is replaced as a whole, not merged.
  static std::map<std::string, std::string> new_tree() {
    return {
        {"Contents/Info.plist", "<plist/>"},       {"Contents/MacOS/korvanta", "new"},
        {"Contents/MacOS/helper", "#!/bin/sh\n"},  {"Contents/MacOS/libkorvanta-gtk.so", "module"},
        {"Contents/MacOS/current", "-> korvanta"}, {"Contents/Resources/new.txt", "new resource"}};
  }
  // Appends `extra` after the good entries, so a later entry can replace an earlier one of the
  // same name.
  static std::vector<Entry> with(std::vector<Entry> extra) {
    auto entries = good_entries();
    entries.insert(entries.end(), extra.begin(), extra.end());
    return entries;
  }

  // Names in the bundle's parent, sorted. A leftover staging or backup folder would show up here.
  std::vector<std::string> beside_bundle() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(apps)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  void expect_untouched(const std::string& context) {
    EXPECT_EQ(tree(bundle), old_tree) << context;
    EXPECT_EQ(beside_bundle(), std::vector<std::string>{"Korvanta.app"}) << context;
    EXPECT_EQ(tree(outside), (std::map<std::string, std::string>{{"keep.txt", "keep"}})) << context;
  }

  test::TempDir tmp;
  fs::path apps = tmp / "Applications";
  fs::path bundle = apps / "Korvanta.app";
  // The folder names the installer uses beside the bundle. Tests plant files there to stand for an
  // interrupted earlier run.
  fs::path staging = apps / ".Korvanta-guncelleme";
  fs::path backup = apps / ".Korvanta-eski";
  fs::path outside = tmp / "outside";
  std::map<std::string, std::string> old_tree;
};

TEST_F(Install, ReplacesContentsKeepingModesAndTimes) {
  const struct timespec long_ago[2] = {{1000000000, 0}, {1000000000, 0}};
  // Sets the bundle folder's own times far in the past, so the check at the end can see that
  // installing updated them.
  ASSERT_EQ(utimensat(AT_FDCWD, bundle.c_str(), long_ago, 0), 0);
  // Stored modes apply as they are, whatever the umask.
  const mode_t saved = umask(077);
  auto r = install_update_into(bundle, test::make_tar(good_entries()));
  umask(saved);
  ASSERT_TRUE(r) << r.error().message;

  EXPECT_EQ(tree(bundle), new_tree());
  EXPECT_EQ(beside_bundle(), std::vector<std::string>{"Korvanta.app"});
  EXPECT_EQ(mode_of(bundle / "Contents/MacOS/korvanta"), 0755u);
  EXPECT_EQ(mode_of(bundle / "Contents/MacOS/helper"), 0700u);
  EXPECT_EQ(mode_of(bundle / "Contents/Resources/new.txt"), 0640u);
  EXPECT_EQ(mode_of(bundle / "Contents/MacOS"), 0755u);
  struct stat st {};
  ASSERT_EQ(stat((bundle / "Contents/MacOS/korvanta").c_str(), &st), 0);
  // The archive's stored mtime is applied to the file.
  EXPECT_EQ(st.st_mtime, 1234567890);
  ASSERT_EQ(stat(bundle.c_str(), &st), 0);
  // The bundle folder's mtime moves forward, because its Contents was swapped.
  EXPECT_GT(st.st_mtime, 1000000000);
}

TEST_F(Install, RefusedArchivesLeaveTheBundleAsItWas) {
  const std::string outside_dir = outside.string();
  struct Case {
    const char* name;
    std::vector<std::uint8_t> archive;
    std::string error;  // exact, or "*" for any
  };
  // Cut inside an entry: incompressible data keeps the cut point inside it.
  std::string noise(200000, '\0');
  // Each linear congruential step keeps its top byte as the next noise byte. gzip cannot shrink
  // this data, so cutting the archive in half lands inside this large entry.
  unsigned state = 12345;
  for (auto& ch : noise) ch = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
  auto half = test::make_tar(with({file("Korvanta.app/Contents/Resources/big", noise)}));
  half.resize(half.size() / 2);
  const std::vector<Case> cases = {
      {"not gzip", test::bytes_of("this is not an update archive"), "*"},
      {"empty input", {}, "*"},
      {"tar without gzip", test::make_tar(good_entries(), test::Format::pax, false),
       "invalid gzip header"},
      {"gzip without tar", test::make_gzip(std::string(5000, 'x')), "*"},
      {"truncated", half, "*"},
      {"only the top folder", test::make_tar({dir("Korvanta.app/")}), kStructure},
      {"empty tar", test::make_tar({}), kStructure},
      {"./ before the top folder",
       test::make_tar({file("./Korvanta.app/Contents/MacOS/korvanta", "new", 0755)}), kStructure},
      {"/ before the top folder",
       test::make_tar({file("/Korvanta.app/Contents/MacOS/korvanta", "new", 0755)}), kStructure},
      {"no top folder", test::make_tar({file("Contents/MacOS/korvanta", "new", 0755)}), kStructure},
      {"MacOS a file", test::make_tar({file("Korvanta.app/Contents/MacOS", "x")}), kStructure},
      {"Contents a symlink to a real folder",
       test::make_tar({symlink("Korvanta.app/Contents", outside_dir)}), kStructure},
      {"MacOS a symlink",
       test::make_tar({dir("Korvanta.app/Contents/"), symlink("Korvanta.app/Contents/MacOS", ".")}),
       kStructure},
      {"writing through a symlink that leads outside",
       test::make_tar(with({symlink("Korvanta.app/Contents/lib", outside_dir),
                            file("Korvanta.app/Contents/lib/evil", "x")})),
       "*"},
      {"making folders through a symlink that leads outside",
       test::make_tar(with({symlink("Korvanta.app/Contents/lib", outside_dir),
                            file("Korvanta.app/Contents/lib/sub/dir/evil", "x")})),
       "*"},
      {"through a relative symlink that leads outside",
       test::make_tar(with({symlink("Korvanta.app/Contents/up", "../../../outside"),
                            file("Korvanta.app/Contents/up/evil", "x")})),
       "*"},
  };
  for (const auto& c : cases) {
    auto r = install_update_into(bundle, c.archive);
    ASSERT_FALSE(r) << c.name;
    // "*" accepts any message, but the message must still not be empty.
    if (c.error != "*") {
      EXPECT_EQ(r.error().message, c.error) << c.name;
    }
    EXPECT_FALSE(r.error().message.empty()) << c.name;
    // After every refusal, the bundle, its parent and the outside folder are as they were, so a
    // refusal also removes its staging folder.
    expect_untouched(c.name);
  }
}

// Only a Contents that can start the running program is swapped in; anything else would leave
// a program that can neither start nor update itself again.
TEST_F(Install, ContentsThatCannotStartTheProgramFailTheStructureTest) {
  for (const auto& shape : test::unrunnable_bundles()) {
    auto r = install_update_into(bundle, test::make_tar(shape.entries));
    ASSERT_FALSE(r) << shape.name;
    // Every unrunnable shape fails with the structure message and leaves everything untouched.
    EXPECT_EQ(r.error().message, kStructure) << shape.name;
    expect_untouched(shape.name);
  }
  // The same archive passes for the program it holds.
  auto r = install_update_into(bundle, test::make_tar(test::release_bundle()));
  ASSERT_TRUE(r) << r.error().message;
  // The release bundle installs, and its version file ends up in Resources.
  EXPECT_EQ(tree(bundle)["Contents/Resources/surum"], "2.6.0");
}

// Entries whose paths climb out with ".." are skipped rather than failing the install, and the
// tree is the normal new one.
TEST_F(Install, SkipsEntriesThatClimbOut) {
  auto r = install_update_into(
      bundle, test::make_tar(with({file("Korvanta.app/Contents/../../evil", "x"),
                                   file("Korvanta.app/../evil", "x"),
                                   file("../Korvanta.app/Contents/evil", "x"),
                                   file("Korvanta.app/Contents/MacOS/../../../../evil", "x")})));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(tree(bundle), new_tree());
  // Walks the whole temporary folder, so a file written anywhere outside the bundle is caught too.
  for (const auto& e : fs::recursive_directory_iterator(tmp.path())) {
    EXPECT_NE(e.path().filename(), "evil") << e.path();
  }
}

// A file that follows a same-named symlink replaces the link instead of writing through it, and
// the link's outside target keeps its content.
TEST_F(Install, ReplacesASymlinkByTheFileOfTheSameName) {
  auto r = install_update_into(
      bundle, test::make_tar(with(
                  {symlink("Korvanta.app/Contents/Resources/data", (outside / "keep.txt").string()),
                   file("Korvanta.app/Contents/Resources/data", "inside")})));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(tree(bundle)["Contents/Resources/data"], "inside");
  EXPECT_EQ(test::read_file(outside / "keep.txt"), "keep");
}

TEST_F(Install, SkipsHardLinksAndSpecialFiles) {
  Entry hard = file("Korvanta.app/Contents/MacOS/copy", "");
  hard.type = Entry::Type::hardlink;
  hard.link = "Korvanta.app/Contents/MacOS/korvanta";
  Entry fifo = file("Korvanta.app/Contents/pipe", "");
  fifo.type = Entry::Type::fifo;
  auto r = install_update_into(bundle, test::make_tar(with({hard, fifo})));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(tree(bundle), new_tree());
  // symlink_status also catches a leftover entry that does not resolve.
  EXPECT_FALSE(fs::exists(fs::symlink_status(bundle / "Contents/pipe")));
}

// deep fits ustar's prefix and name fields together, but deeper is longer than those fields can
// hold, so only pax and gnu carry it.
TEST_F(Install, ReadsEveryTarDialectWithLongNames) {
  const std::string deep = "Korvanta.app/Contents/Resources/" + std::string(60, 'a') + "/" +
                           std::string(60, 'b') + "/" + std::string(20, 'c') + ".txt";
  const std::string deeper = "Korvanta.app/Contents/Resources/" + std::string(120, 'd') + "/" +
                             std::string(120, 'e') + "/" + std::string(90, 'f') + ".txt";
  struct Case {
    test::Format format;
    std::vector<std::string> paths;
  };
  const std::vector<Case> cases = {
      {test::Format::ustar, {deep}},
      {test::Format::pax, {deep, deeper}},
      {test::Format::gnu, {deep, deeper}},
  };
  for (const auto& c : cases) {
    auto entries = good_entries();
    auto expected = new_tree();
    for (const auto& p : c.paths) {
      entries.push_back(file(p, "long " + p));
      // Strips the top folder from the path to match the keys of tree(bundle).
      expected[p.substr(std::string("Korvanta.app/").size())] = "long " + p;
    }
    auto r = install_update_into(bundle, test::make_tar(entries, c.format));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(tree(bundle), expected);
  }
}

// The bundle still has its own Contents, so the planted backup is not restored. Both leftovers are
// gone afterwards.
TEST_F(Install, RemovesLeftoversOfAnEarlierRun) {
  test::write_file(staging / "Contents/MacOS/half", "partial");
  test::write_file(backup / "MacOS/korvanta", "older");
  test::write_file(backup / "Resources/x", "x");
  auto r = install_update_into(bundle, test::make_tar(good_entries()));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(tree(bundle), new_tree());
  EXPECT_EQ(beside_bundle(), std::vector<std::string>{"Korvanta.app"});
}

TEST_F(Install, NextRunRestoresContentsLeftInTheBackup) {
  // An installation killed between its two renames: Contents sits in the backup.
  fs::rename(bundle / "Contents", backup);
  // Even a run that then fails on the archive first moves Contents back from the backup, as
  // expect_untouched confirms.
  auto failed = install_update_into(bundle, test::bytes_of("broken download"));
  ASSERT_FALSE(failed);
  expect_untouched("after a failing installation");

  // The same interruption, followed by a good archive: Contents is restored, then replaced by the
  // new one.
  fs::rename(bundle / "Contents", backup);
  auto r = install_update_into(bundle, test::make_tar(good_entries()));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(tree(bundle), new_tree());
  EXPECT_EQ(beside_bundle(), std::vector<std::string>{"Korvanta.app"});
}

TEST_F(Install, BackupWithoutMacOSIsNotTakenForContents) {
  fs::remove_all(bundle / "Contents");
  test::write_file(backup / "Resources/x", "x");
  // A backup without MacOS is not taken for Contents. mend_interrupted_install reports false, and
  // the bundle stays without Contents.
  EXPECT_FALSE(korvanta::update::mend_interrupted_install(bundle));
  auto r = install_update_into(bundle, test::make_tar(good_entries()));
  ASSERT_FALSE(r);
  // The install then fails with the system's message for a missing path, and the empty bundle
  // folder is left as it is.
  EXPECT_EQ(r.error().message, "No such file or directory");
  EXPECT_TRUE(tree(bundle).empty());
  EXPECT_EQ(beside_bundle(), std::vector<std::string>{"Korvanta.app"});
}

TEST_F(Install, InstallsTwiceOverReadOnlyFolders) {
  // libarchive applies a folder's mode after the files inside it are written.
  auto entries = with({dir("Korvanta.app/Contents/Locked/", 0555),
                       file("Korvanta.app/Contents/Locked/f", "f", 0444)});
  // The second run must remove the read-only folder the first run left inside the old Contents.
  for (int i = 0; i < 2; ++i) {
    auto r = install_update_into(bundle, test::make_tar(entries));
    ASSERT_TRUE(r) << i << ": " << r.error().message;
    EXPECT_EQ(mode_of(bundle / "Contents/Locked"), 0555u);
    EXPECT_EQ(tree(bundle)["Contents/Locked/f"], "f");
    EXPECT_EQ(beside_bundle(), std::vector<std::string>{"Korvanta.app"});
  }
}

TEST_F(Install, BundlePathWithTrailingSlash) {
  auto r = install_update_into(bundle.string() + "/", test::make_tar(good_entries()));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(tree(bundle), new_tree());
  EXPECT_EQ(beside_bundle(), std::vector<std::string>{"Korvanta.app"});
}

TEST_F(Install, NeedsABundleWithAParent) {
  const auto archive = test::make_tar(good_entries());
  // std::nullopt stands for no bundle found, which gives its own message.
  auto none = install_update(archive, std::nullopt, kExe);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "uygulama paketi bulunamadı");
  // "/", "" and "//" have no parent folder in which to stage.
  for (const char* p : {"/", "", "//"}) {
    auto r = install_update_into(p, archive);
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(r.error().message, "üst klasör yok") << p;
  }
  // With a bundle given, install_update installs just as install_update_into does.
  auto found = install_update(archive, bundle, kExe);
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(tree(bundle), new_tree());
}

// Creating the staging folder is the first write; a parent the user cannot write to must
// fail there, before the bundle is touched.
TEST_F(Install, UnwritableParentFailsBeforeTouching) {
  const auto archive = test::make_tar(good_entries());
  // A read-only parent: creating the staging folder there must fail.
  fs::permissions(apps, static_cast<fs::perms>(0555));
  std::string outcome;
  if (geteuid() != 0) {
    auto r = install_update_into(bundle, archive);
    outcome = r ? "ok" : r.error().message;
  } else {
    // Root ignores permission bits: run the installation as an unprivileged user instead.
    fs::permissions(tmp.path(), static_cast<fs::perms>(0755));
    // The pipe carries the child's outcome text back to the parent.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      std::string msg = "skip";
      // Supplementary groups are dropped while still root, and the group is changed before the
      // user, because after setuid the process can no longer change its group.
      if (setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0) {
        auto r = install_update_into(bundle, archive);
        msg = r ? "ok" : r.error().message;
      }
      (void)!write(fds[1], msg.data(), msg.size());
      // _exit leaves the forked copy without running exit handlers or the test framework's
      // teardown.
      _exit(0);
    }
    close(fds[1]);
    char buf[256];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) outcome.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // "skip" means the child could not drop its privileges.
    if (outcome == "skip") {
      // Permissions are restored before skipping, so the temporary folder can still be removed.
      fs::permissions(apps, static_cast<fs::perms>(0755));
      GTEST_SKIP() << "cannot drop root privileges here";
    }
  }
  // Restores write permission so the temporary folder can be removed after the test.
  fs::permissions(apps, static_cast<fs::perms>(0755));
  // The message is the system's text for a denied permission.
  EXPECT_EQ(outcome, "Permission denied");
  expect_untouched("unwritable parent");
}

}  // namespace
