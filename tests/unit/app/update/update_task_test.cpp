// The update task's road with stand-in installers: which reply each turn gives, which installer
// runs with which bytes, and that installations never overlap.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_transport.hpp"
#include "shell/updater/settings.hpp"
#include "signing.hpp"
#include "update/update_task.hpp"

namespace {

using korvanta::update::Bytes;
using korvanta::update::Installers;
using korvanta::update::InstallResult;
using korvanta::update::Outcome;
using korvanta::update::run_update;
using shell::updater::InstallGate;
using shell::updater::Update;
using shell::updater::Updater;
using namespace std::chrono_literals;

// Endpoints in the order the updater is given them; the rows below show the second is asked only
// when the first gives no usable manifest.
constexpr const char* kFirst = "https://indir.korvanta.test/guncelleme.json";
constexpr const char* kSecond = "https://www.korvanta.test/indir/guncelleme.json";
// Every manifest in these tests points here; the fake transport answers it only where
// serve_release or a row registers a reply for it.
constexpr const char* kArchiveUrl = "https://indir.korvanta.test/Korvanta_2.6.0.app.tar.gz";

// Flattens an Outcome into one string, so that a test can compare the kind and the failure text in
// one EXPECT_EQ; only the failed kind carries its text.
std::string describe(const Outcome& o) {
  switch (o.kind) {
    case Outcome::Kind::no_release:
      return "no release";
    case Outcome::Kind::failed:
      return "failed: " + o.text;
    case Outcome::Kind::restart:
      return "restart";
    case Outcome::Kind::superseded:
      return "superseded";
  }
  // Reached only for a kind value outside the four cases above.
  return "?";
}

// Records every installer call; each answers what its table says.
struct Recorder {
  // Guards calls, since run_update may call the installers on a task's own thread.
  std::mutex mutex;
  std::vector<std::string> calls;  // "own 2.6.0-bytes" / "fallback 2.6.0 <bytes>"
  // A default-constructed InstallResult counts as success: the restart test leaves both results
  // untouched and expects "restart".
  InstallResult own_result;
  InstallResult fallback_result;

  // Returns the own installer first and the fallback second; both capture this, so the Recorder
  // must outlive the run_update call that uses them.
  Installers installers() {
    return {[this](Bytes bytes) {
              std::lock_guard lock(mutex);
              // The bytes are copied into the record, so it shows exactly what was downloaded,
              // e.g. "own 2.6.0-bytes".
              calls.push_back("own " + std::string(bytes.begin(), bytes.end()));
              return own_result;
            },
            [this](const Update& update, Bytes bytes) {
              std::lock_guard lock(mutex);
              calls.push_back("fallback " + update.release().version + " " +
                              std::string(bytes.begin(), bytes.end()));
              return fallback_result;
            }};
  }
};

// Each test gets a fresh temporary directory with two key pairs: key is the one the updater
// trusts, and other_key signs what must be refused.
class UpdateTask : public ::testing::Test {
 public:
  void SetUp() override {
    // Signatures are made with the external signing tool, so these tests cannot run without it.
    if (!test::have_minisign()) GTEST_SKIP() << "the minisign tool is not installed";
    key = test::make_key_pair(dir.path(), "release");
    other_key = test::make_key_pair(dir.path(), "other");
    // An empty public key means key creation failed, and every signature check below would then
    // prove nothing.
    ASSERT_FALSE(key.pubkey.empty());
    ASSERT_FALSE(other_key.pubkey.empty());
  }

  // A fresh transport for each run, so the replies and the recorded URLs of one case never reach
  // the next.
  std::shared_ptr<test::FakeTransport> transport() {
    return std::make_shared<test::FakeTransport>();
  }

  // The current version is 2.5.0, so a 2.6.0 manifest is newer while 2.5.0 and 2.4.9 are not;
  // passing {} as endpoints makes create fail, as the first test needs.
  shell::result<Updater> updater(std::shared_ptr<test::FakeTransport> t,
                                 std::vector<std::string> endpoints = {kFirst, kSecond}) {
    shell::updater::Settings s;
    s.endpoints = std::move(endpoints);
    s.pubkey = key.pubkey;
    s.current_version = *shell::semver::parse("2.5.0");
    // Falls back to x86_64 when the machine's architecture cannot be found.
    s.arch = shell::updater::machine_arch().value_or("x86_64");
    return Updater::create(std::move(s), std::move(t));
  }

  // A newer release on the first endpoint with its archive, signed as a release is.
  void serve_release(test::FakeTransport& t, const std::string& archive = "2.6.0-bytes",
                     const test::KeyPair* signer = nullptr,
                     const std::string& comment = "timestamp:1\tversion:2.6.0") {
    // A null signer means the trusted key; the comment carries the version that the signature
    // vouches for, which the updater compares with the manifest's.
    const auto sig =
        test::sign((signer ? *signer : key).secret, test::bytes_of(archive), comment, dir.path());
    ASSERT_FALSE(sig.empty());
    // Only the first endpoint gets a manifest, so the check succeeds there without reaching
    // kSecond.
    t.reply(kFirst, 200, test::manifest("2.6.0", kArchiveUrl, sig));
    // The archive is served with exactly the bytes that were signed.
    t.reply(kArchiveUrl, 200, archive);
  }

  // Holds the key files and the signing scratch files for the fixture's lifetime.
  test::TempDir dir;
  test::KeyPair key;
  test::KeyPair other_key;
};

// When Updater::create fails, the outcome carries create's own error text with no prefix, and no
// installer runs.
TEST_F(UpdateTask, AnUpdaterThatCannotBeBuiltGivesItsTextAlone) {
  InstallGate gate;
  Recorder rec;
  auto outcome = run_update(updater(transport(), {}), gate, rec.installers());
  EXPECT_EQ(describe(outcome), "failed: Updater does not have any endpoints set.");
  EXPECT_TRUE(rec.calls.empty());
}

TEST_F(UpdateTask, RepliesOfTheCheckAndTheDownload) {
  // Each row serves its replies on a fresh transport and expects one outcome; asked lists the URLs
  // the transport must have seen, in order.
  struct Row {
    std::string name;
    std::function<void(UpdateTask&, test::FakeTransport&)> serve;
    std::string expected;
    std::vector<std::string> asked;  // empty: not looked at
  };
  const std::vector<Row> rows = {
      {"same version",
       [](UpdateTask&, test::FakeTransport& t) {
         // A leading v still names the current version, so nothing newer is found.
         t.reply(kFirst, 200, test::manifest("v2.5.0", kArchiveUrl, "sig"));
       },
       "no release",
       {kFirst}},
      {"older version",
       [](UpdateTask&, test::FakeTransport& t) {
         // Older than 2.5.0, so the outcome is again no release.
         t.reply(kFirst, 200, test::manifest("2.4.9", kArchiveUrl, "sig"));
       },
       "no release",
       {}},
      {"no content: the second endpoint is never asked",
       [](UpdateTask&, test::FakeTransport& t) {
         // A 204 from the first endpoint ends the check with no release; asked == {kFirst} proves
         // the newer manifest on the second is never fetched.
         t.reply(kFirst, 204);
         t.reply(kSecond, 200, test::manifest("9.0.0", kArchiveUrl, "sig"));
       },
       "no release",
       {kFirst}},
      {"no endpoint serves a manifest",
       [](UpdateTask&, test::FakeTransport& t) {
         // Both endpoints answer with an error status, so the check fails with a generic text
         // behind the check's prefix.
         t.reply(kFirst, 404);
         t.reply(kSecond, 500);
       },
       "failed: Güncelleme denetlenemedi: Could not fetch a valid release JSON from the remote",
       {kFirst, kSecond}},
      {"the first unreachable, the second 500: the remembered error",
       [](UpdateTask&, test::FakeTransport& t) {
         // A transport-level failure on the first endpoint is remembered and reported instead of
         // the second endpoint's plain 500.
         t.fail(kFirst, "Could not resolve host: indir.korvanta.test");
         t.reply(kSecond, 500);
       },
       "failed: Güncelleme denetlenemedi: Could not resolve host: indir.korvanta.test",
       {kFirst, kSecond}},
      {"the archive is not found",
       [](UpdateTask&, test::FakeTransport& t) {
         // The manifest is accepted with a placeholder signature, but the archive request itself
         // fails, so the text comes behind the download prefix with the status in backticks.
         t.reply(kFirst, 200, test::manifest("2.6.0", kArchiveUrl, "sig"));
         t.reply(kArchiveUrl, 404, "not here");
       },
       "failed: Güncelleme indirilemedi: `Download request failed with status: 404 Not Found`",
       {kFirst, kArchiveUrl}},
      {"signed by another key",
       [](UpdateTask& f, test::FakeTransport& t) {
         // Signed with other_key while the updater trusts key, so verification refuses the archive
         // behind the download prefix.
         f.serve_release(t, "2.6.0-bytes", &f.other_key);
       },
       "failed: Güncelleme indirilemedi: The signature was created with a different key than "
       "the one provided",
       {}},
      {"signed for another version",
       [](UpdateTask& f, test::FakeTransport& t) {
         // The signature vouches for 2.5.9 while the manifest announces 2.6.0, and that mismatch
         // alone refuses the download.
         f.serve_release(t, "2.6.0-bytes", nullptr, "timestamp:1\tversion:2.5.9");
       },
       "failed: Güncelleme indirilemedi: The update was signed for version 2.5.9 but the update "
       "endpoint announced version 2.6.0. The endpoint response may have been tampered with to "
       "force installing a different release.",
       {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto t = transport();
    row.serve(*this, *t);
    InstallGate gate;
    Recorder rec;
    // A new updater and gate for each row, built on that row's transport.
    EXPECT_EQ(describe(run_update(updater(t), gate, rec.installers())), row.expected);
    // No row reaches an installer, whatever its outcome.
    EXPECT_TRUE(rec.calls.empty()) << "nothing may be installed";
    // An empty asked list means the row does not check which URLs were requested.
    if (!row.asked.empty()) {
      EXPECT_EQ(t->urls(), row.asked);
    }
  }
}

// A successful own installer ends the task with restart and the fallback is never called.
TEST_F(UpdateTask, TheOwnInstallerSucceedsAndTheProgramRestarts) {
  auto t = transport();
  serve_release(*t);
  InstallGate gate;
  Recorder rec;
  EXPECT_EQ(describe(run_update(updater(t), gate, rec.installers())), "restart");
  EXPECT_EQ(rec.calls, std::vector<std::string>{"own 2.6.0-bytes"});
  // After a success the gate is closed for good, so wait_turn gives no turn to anyone.
  EXPECT_FALSE(gate.wait_turn()) << "nothing more is installed before the restart";
}

// When the own installer fails, the fallback receives the Update (version 2.6.0) and the same
// downloaded bytes, and its success still means restart.
TEST_F(UpdateTask, TheOwnInstallerFailsAndTheFallbackSucceeds) {
  auto t = transport();
  serve_release(*t);
  InstallGate gate;
  Recorder rec;
  // shell::fail builds a failed InstallResult carrying this text.
  rec.own_result = shell::fail("güncelleme paketi beklenen yapıda değil");
  EXPECT_EQ(describe(run_update(updater(t), gate, rec.installers())), "restart");
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"own 2.6.0-bytes", "fallback 2.6.0 2.6.0-bytes"}));
  EXPECT_FALSE(gate.wait_turn());
}

// When both installers fail, only the fallback's text is reported, behind the install prefix; the
// own installer's text is dropped.
TEST_F(UpdateTask, BothInstallersFailWithTheFallbacksText) {
  auto t = transport();
  serve_release(*t);
  InstallGate gate;
  Recorder rec;
  rec.own_result = shell::fail("uygulama paketi bulunamadı");
  rec.fallback_result = shell::fail("Permission denied");
  EXPECT_EQ(describe(run_update(updater(t), gate, rec.installers())),
            "failed: Güncelleme kurulamadı: Permission denied");
  EXPECT_EQ(rec.calls.size(), 2u);
  // A failed installation releases its turn without closing the gate, so the next waiter gets a
  // turn.
  EXPECT_TRUE(gate.wait_turn()) << "a failed installation lets the next one in";
}

// Polls `done` for up to 20 s; whether it came true.
bool eventually(const std::function<bool()>& done) {
  // Polls every 1 ms and returns false after 20 s instead of hanging a test whose condition never
  // comes true.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Installers that note how many run at once, and that hold the first one in until another task
// waits for its turn, so the two really meet at the gate.
struct Overlap {
  // Shared with the tasks under test, so own() can see how many tasks are waiting for a turn.
  InstallGate& gate;
  bool first_succeeds = false;
  // inside counts installers running right now, most keeps the highest value inside ever reached,
  // and own_entries counts calls of the own installer.
  std::atomic<int> inside = 0;
  std::atomic<int> most = 0;
  std::atomic<int> own_entries = 0;

  // Raises most to the new inside count: if most is 1 and now is 2, the exchange stores 2; a
  // failed exchange reloads seen, and the loop stops once most is at least now.
  void enter() {
    const int now = ++inside;
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
  }
  InstallResult own() {
    // Post-increment, so only the first caller sees 0.
    const bool first = own_entries++ == 0;
    enter();
    if (first) {
      // The first own call stays inside until the other task is blocked in wait_turn; if the gate
      // let that task through anyway, inside would reach 2 and most would record it.
      EXPECT_TRUE(eventually([&] { return gate.waiting() > 0; }));
    }
    // Leaves before returning, so inside counts only the installer's body.
    --inside;
    // An empty result is success; only the first own call can succeed, and only when
    // first_succeeds is set.
    if (first && first_succeeds) return {};
    return shell::fail("cannot install");
  }
  // Always fails, so with first_succeeds unset each task ends as failed with this text.
  InstallResult fallback() {
    enter();
    --inside;
    return shell::fail("cannot install either");
  }
  Installers installers() {
    return {[this](Bytes) { return own(); }, [this](const Update&, Bytes) { return fallback(); }};
  }
};

// Two tasks with separate transports share one gate and one Overlap; both installers fail in each,
// so each task runs its own installer in its own turn, and most == 1 shows no overlap.
TEST_F(UpdateTask, InstallationsOfConcurrentTasksNeverOverlap) {
  InstallGate gate;
  Overlap overlap{gate};
  auto first = transport();
  auto second = transport();
  serve_release(*first);
  serve_release(*second);
  // t is captured by value so each transport lives as long as its task; gate, overlap and the
  // fixture are captured by reference and outlive both futures, since get() is called below.
  auto run = [&](std::shared_ptr<test::FakeTransport> t) {
    return std::async(std::launch::async,
                      [&, t] { return run_update(updater(t), gate, overlap.installers()); });
  };
  auto a = run(first);
  auto b = run(second);
  const std::string expected = "failed: Güncelleme kurulamadı: cannot install either";
  // get() blocks until that task has finished.
  EXPECT_EQ(describe(a.get()), expected);
  EXPECT_EQ(describe(b.get()), expected);
  EXPECT_EQ(overlap.own_entries.load(), 2) << "each task installed in its turn";
  EXPECT_EQ(overlap.most.load(), 1) << "two installers ran at once";
}

// The first installer to run succeeds; the other task, waiting at the gate, gets superseded
// instead of a turn.
TEST_F(UpdateTask, ATaskWaitingWhileAnotherInstallsEndsSilentlyWhenThatSucceeds) {
  InstallGate gate;
  Overlap overlap{gate};
  overlap.first_succeeds = true;
  auto first = transport();
  auto second = transport();
  serve_release(*first);
  serve_release(*second);
  auto a = std::async(std::launch::async,
                      [&] { return run_update(updater(first), gate, overlap.installers()); });
  auto b = std::async(std::launch::async,
                      [&] { return run_update(updater(second), gate, overlap.installers()); });
  std::vector<std::string> outcomes = {describe(a.get()), describe(b.get())};
  // Either task may win, so the outcomes are sorted before comparing: "restart" sorts before
  // "superseded".
  std::sort(outcomes.begin(), outcomes.end());
  EXPECT_EQ(outcomes, (std::vector<std::string>{"restart", "superseded"}));
  // Only the winning task ever reached its own installer.
  EXPECT_EQ(overlap.own_entries.load(), 1)
      << "nothing is installed after a successful installation";
}

// Closing the gate before any task starts makes the task report superseded without calling either
// installer.
TEST_F(UpdateTask, ATaskAfterASuccessfulInstallationInstallsNothing) {
  InstallGate gate;
  // The temporary turn is closed for good and then released at the end of the statement.
  gate.wait_turn()->close_for_good();
  auto t = transport();
  serve_release(*t);
  Recorder rec;
  EXPECT_EQ(describe(run_update(updater(t), gate, rec.installers())), "superseded");
  EXPECT_TRUE(rec.calls.empty());
}

// Tests the gate alone: holding a turn blocks a second wait_turn, and releasing the turn without
// closing the gate lets the waiter in.
TEST(InstallGate, AFailedTurnLetsTheNextWaiterIn) {
  InstallGate gate;
  auto turn = gate.wait_turn();
  ASSERT_TRUE(turn);
  std::atomic<bool> second_in = false;
  std::thread waiter([&] {
    auto next = gate.wait_turn();
    second_in = next.has_value();
  });
  // The waiter must be blocked in wait_turn before the turn is released, or the test would prove
  // nothing.
  EXPECT_TRUE(eventually([&] { return gate.waiting() == 1; }));
  EXPECT_FALSE(second_in.load());
  // Ending the turn without close_for_good counts as a failed installation.
  turn.reset();
  waiter.join();
  EXPECT_TRUE(second_in.load());
}

// close_for_good wakes every blocked waiter with no turn, so all three see a falsy result.
TEST(InstallGate, ASuccessfulTurnSendsEveryWaiterAway) {
  InstallGate gate;
  auto turn = gate.wait_turn();
  ASSERT_TRUE(turn);
  std::atomic<int> turned_away = 0;
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      if (!gate.wait_turn()) ++turned_away;
    });
  }
  // All three must be waiting before the close, so each is sent away rather than arriving at an
  // already closed gate.
  EXPECT_TRUE(eventually([&] { return gate.waiting() == 3; }));
  turn->close_for_good();
  for (auto& w : waiters) w.join();
  EXPECT_EQ(turned_away.load(), 3);
}

}  // namespace
