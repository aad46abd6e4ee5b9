// Kills or breaks installations at every rename and removal (through the preloaded shim) and
// checks the bundle is never left without a whole Contents.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "shell/updater/bundle_check.hpp"
#include "shell/updater/updater.hpp"
#include "support.hpp"
#include "update/install_update.hpp"

namespace {

namespace fs = std::filesystem;
using test::tree;

enum class Run { completed, failed, killed };

struct Injection {
  long kill_at = 0;
  long fail_at = 0;
  bool no_exchange = false;
  std::string count_file;
  bool updater = false;  // the updater's own installer rather than the application's
};

constexpr std::string_view kExe = "korvanta";

Run run_driver(const fs::path& bundle, const fs::path& archive, const Injection& inject) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back(std::string("LD_PRELOAD=") + KORVANTA_KILL_SHIM);
  env.push_back("KORVANTA_KILL_AT=" + std::to_string(inject.kill_at));
  env.push_back("KORVANTA_FAIL_AT=" + std::to_string(inject.fail_at));
  if (!inject.count_file.empty()) env.push_back("KORVANTA_COUNT_FILE=" + inject.count_file);
  // Sanitizer builds: the shim is loaded ahead of the sanitizer runtime.
  env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
  if (inject.no_exchange) env.push_back("KORVANTA_NO_EXCHANGE=1");
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::string driver = KORVANTA_INSTALL_DRIVER, b = bundle.string(), a = archive.string();
  std::string updater = "--updater";
  std::vector<char*> argv = {driver.data()};
  if (inject.updater) argv.push_back(updater.data());
  argv.insert(argv.end(), {b.data(), a.data(), nullptr});
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, driver.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(rc, 0);
  if (rc != 0) return Run::failed;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return Run::killed;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Run::completed : Run::failed;
}

const std::map<std::string, std::string> kOld = {{"Info.plist", "old plist"},
                                                 {"MacOS/korvanta", "old"},
                                                 {"MacOS/libkorvanta-gtk.so", "old lib"},
                                                 {"Resources/a.txt", "old a"}};
const std::map<std::string, std::string> kNew = {{"Info.plist", "new plist"},
                                                 {"MacOS/korvanta", "new"},
                                                 {"MacOS/libkorvanta-gtk.so", "new lib"},
                                                 {"MacOS/current", "-> korvanta"},
                                                 {"Resources/b.txt", "new b"},
                                                 {"Resources/deep/c.txt", "new c"}};

void make_old_bundle(const fs::path& bundle) {
  for (const auto& [path, data] : kOld) test::write_file(bundle / "Contents" / path, data, 0755);
}

std::vector<std::uint8_t> new_archive() {
  std::vector<test::Entry> entries = {test::dir("Korvanta.app/"),
                                      test::dir("Korvanta.app/Contents/MacOS/")};
  for (const auto& [path, data] : kNew) {
    const std::string full = "Korvanta.app/Contents/" + path;
    entries.push_back(data.starts_with("-> ") ? test::symlink(full, data.substr(3))
                                              : test::file(full, data, 0755));
  }
  return test::make_tar(entries);
}

struct Tally {
  int killed = 0, saw_old = 0, saw_new = 0, mended = 0;
};

// One installation killed at step n for every n until one runs to its end.
Tally kill_at_every_step(bool no_exchange) {
  Tally tally;
  const auto archive = new_archive();
  for (long n = 1; n < 5000; ++n) {
    test::TempDir tmp;
    const fs::path apps = tmp / "apps", bundle = apps / "Korvanta.app";
    make_old_bundle(bundle);
    test::write_file(tmp / "update.tar.gz", std::string(archive.begin(), archive.end()));

    const Run run = run_driver(bundle, tmp / "update.tar.gz", {n, 0, no_exchange, {}});
    if (run == Run::completed) {
      EXPECT_EQ(tree(bundle / "Contents"), kNew);
      EXPECT_EQ(std::distance(fs::directory_iterator(apps), fs::directory_iterator{}), 1);
      return tally;
    }
    EXPECT_EQ(run, Run::killed) << "step " << n;
    if (run != Run::killed) return tally;
    ++tally.killed;

    if (!fs::exists(fs::symlink_status(bundle / "Contents"))) {
      // What the next installation does first.
      EXPECT_TRUE(korvanta::update::mend_interrupted_install(bundle)) << "step " << n;
      ++tally.mended;
    }
    const auto contents = tree(bundle / "Contents");
    EXPECT_TRUE(contents == kOld || contents == kNew) << "killed at step " << n;
    (contents == kNew ? tally.saw_new : tally.saw_old)++;

    auto next = korvanta::update::install_update_into(bundle, archive, kExe);
    EXPECT_TRUE(next) << "step " << n << ": " << next.error().message;
    EXPECT_EQ(tree(bundle / "Contents"), kNew) << "step " << n;
    EXPECT_EQ(std::distance(fs::directory_iterator(apps), fs::directory_iterator{}), 1)
        << "leftovers after step " << n;
  }
  ADD_FAILURE() << "the installation never completed";
  return tally;
}

TEST(InterruptedInstall, ExchangeKeepsAWholeContentsAtEveryKillPoint) {
  const Tally t = kill_at_every_step(false);
  EXPECT_GT(t.killed, 3);
  EXPECT_GT(t.saw_old, 0);
  EXPECT_GT(t.saw_new, 0);
  EXPECT_EQ(t.mended, 0) << "one atomic exchange never leaves the bundle without Contents";
}

TEST(InterruptedInstall, TwoRenamesKeepAWholeContentsAfterTheNextInstallationsRepair) {
  const Tally t = kill_at_every_step(true);
  EXPECT_GT(t.killed, 3);
  EXPECT_GT(t.saw_old, 0);
  EXPECT_GT(t.saw_new, 0);
  EXPECT_GT(t.mended, 0) << "a kill between the two renames should have needed the repair";
}

// A rename or removal failing (full disk, I/O error) at any step: an installation that
// reports an error has left the old Contents in place, one that succeeds the new, and no
// repair is needed either way.
// Returns how many of the runs reported an error.
int fail_at_every_step(bool no_exchange) {
  const auto archive = new_archive();
  long steps = 0;
  {
    // A clean run, to learn how many steps there are.
    test::TempDir tmp;
    make_old_bundle(tmp / "apps/Korvanta.app");
    test::write_file(tmp / "update.tar.gz", std::string(archive.begin(), archive.end()));
    const auto count = (tmp / "count").string();
    EXPECT_EQ(
        run_driver(tmp / "apps/Korvanta.app", tmp / "update.tar.gz", {0, 0, no_exchange, count}),
        Run::completed);
    if (!fs::exists(count)) return 0;
    steps = std::stol(test::read_file(count));
  }
  EXPECT_GT(steps, 3);
  int failed = 0;
  for (long n = 1; n <= steps; ++n) {
    test::TempDir tmp;
    const fs::path apps = tmp / "apps", bundle = apps / "Korvanta.app";
    make_old_bundle(bundle);
    test::write_file(tmp / "update.tar.gz", std::string(archive.begin(), archive.end()));
    const Run run = run_driver(bundle, tmp / "update.tar.gz", {0, n, no_exchange, {}});
    EXPECT_NE(run, Run::killed);
    EXPECT_EQ(tree(bundle / "Contents"), run == Run::completed ? kNew : kOld)
        << (run == Run::completed ? "succeeded" : "failed") << " with an error at step " << n;
    failed += run == Run::failed;

    auto next = korvanta::update::install_update_into(bundle, archive, kExe);
    EXPECT_TRUE(next) << "step " << n << ": " << next.error().message;
    EXPECT_EQ(tree(bundle / "Contents"), kNew) << "step " << n;
    EXPECT_EQ(std::distance(fs::directory_iterator(apps), fs::directory_iterator{}), 1)
        << "leftovers after step " << n;
  }
  return failed;
}

// A failed exchange falls back to the two renames, and failed clean-ups are left to the next
// run: no single failing step makes this path report an error.
TEST(FailingInstall, ExchangeLeavesAWholeContentsWhateverStepFails) {
  EXPECT_EQ(fail_at_every_step(false), 0);
}

TEST(FailingInstall, TwoRenamesReportErrorsWithTheOldContentsInPlace) {
  EXPECT_GT(fail_at_every_step(true), 0);
}

// The updater's own installer killed at every step, then the next installation by `next`.
// Returns how many runs were killed before one completed.
int kill_updater_at_every_step(bool no_exchange, bool next_by_updater) {
  const auto archive = new_archive();
  int killed = 0;
  for (long n = 1; n < 5000; ++n) {
    SCOPED_TRACE("killed at step " + std::to_string(n));
    test::TempDir tmp;
    const fs::path apps = tmp / "apps", bundle = apps / "Korvanta.app";
    make_old_bundle(bundle);
    test::write_file(tmp / "update.tar.gz", std::string(archive.begin(), archive.end()));

    Injection inject;
    inject.kill_at = n;
    inject.no_exchange = no_exchange;
    inject.updater = true;
    const Run run = run_driver(bundle, tmp / "update.tar.gz", inject);
    EXPECT_NE(run, Run::failed);
    if (run == Run::killed) {
      ++killed;
      // Between the two renames the bundle sits whole in the old folder.
      const auto old_folder = shell::updater::replace_folders(bundle).old;
      const auto whole = tree(fs::exists(bundle) ? bundle / "Contents" : old_folder / "Contents");
      EXPECT_TRUE(whole == kOld || whole == kNew);
    }

    auto next = next_by_updater ? shell::updater::replace_bundle(bundle, archive, kExe)
                                : korvanta::update::install_update_into(bundle, archive, kExe);
    EXPECT_TRUE(next) << next.error().message;
    EXPECT_EQ(tree(bundle / "Contents"), kNew);
    std::vector<std::string> beside;
    for (const auto& e : fs::directory_iterator(apps)) beside.push_back(e.path().filename());
    EXPECT_EQ(beside, std::vector<std::string>{"Korvanta.app"});
    if (run != Run::killed) return killed;
  }
  ADD_FAILURE() << "the installation never completed";
  return killed;
}

// The updater's own installer works in folders of fixed names, so the next installation,
// whichever installer runs it, finds what a killed one left and removes it.
TEST(InterruptedInstall, TheUpdatersInstallerLeavesNothingTheNextInstallationMisses) {
  struct Case {
    const char* name;
    bool no_exchange;
    bool next_by_updater;
  };
  const Case cases[] = {
      {"exchange, then the application's installer", false, false},
      {"exchange, then the updater's", false, true},
      {"two renames, then the application's installer", true, false},
      {"two renames, then the updater's", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_GT(kill_updater_at_every_step(c.no_exchange, c.next_by_updater), 3);
  }
}

}  // namespace
