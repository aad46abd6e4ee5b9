// `guncelle` as a page calls it: the application's dispatcher, its update task and the updater
// plug-in on the headless backend, with the update server played by a stand-in transport.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fake_transport.hpp"
#include "korvanta.hpp"
#include "settings.hpp"
#include "shell/headless.hpp"
#include "shell/updater/plugin.hpp"
#include "shell/updater/unpack.hpp"
#include "signing.hpp"

namespace {

using shell::Json;
using shell::headless::Harness;
using shell::headless::InvokeOutcome;
using namespace std::chrono_literals;

const std::string kFirst =
    "https://" + std::string(korvanta::settings::kDownloadHost) + "/guncelleme.json";
const std::string kSecond =
    "https://" + std::string(korvanta::settings::kSiteHost) + "/indir/guncelleme.json";
const std::string kArchiveUrl =
    "https://" + std::string(korvanta::settings::kDownloadHost) + "/Korvanta_2.6.0.app.tar.gz";

// The application as run() wires it, with the updater plug-in talking to `transport` and,
// when `bundle` is given, installing by its own means into that folder a bundle whose program
// is "korvanta".
void play(std::shared_ptr<shell::updater::Transport> transport,
          std::optional<std::filesystem::path> bundle, const std::function<void(Harness&)>& body) {
  shell::Builder builder(std::make_unique<shell::headless::HeadlessBackend>());
  builder.plugin(std::make_unique<shell::updater::UpdaterPlugin>(std::move(transport),
                                                                 std::move(bundle), "korvanta"));
  builder.manage<korvanta::Yakinlik>();
  builder.manage<korvanta::Hedef>();
  builder.invoke_handler(
      [](shell::Invoke invoke) { return korvanta::dispatch_command(std::move(invoke)); });
  builder.setup(korvanta::setup_app);
  builder.on_window_event(korvanta::on_window_event);
  auto app = builder.build(korvanta::build_context(korvanta::embedded_assets()));
  ASSERT_TRUE(app) << app.error().message;
  Harness harness(app->handle());
  harness.run(*app, korvanta::on_run_event, [&] { body(harness); });
}

std::optional<InvokeOutcome> guncelle(Harness& h) {
  return h.invoke_and_wait("main", "guncelle", Json::object(), std::nullopt, 20s);
}

// The archive of a release, as the release tooling lays it out.
std::vector<std::uint8_t> release_archive() {
  return test::make_tar({
      test::dir("Korvanta.app"),
      test::dir("Korvanta.app/Contents"),
      test::file("Korvanta.app/Contents/Info.plist",
                 "<plist><dict><key>CFBundleExecutable</key><string>korvanta</string>"
                 "</dict></plist>"),
      test::file("Korvanta.app/Contents/MacOS/korvanta", "#!/bin/sh\n", 0755),
      test::file("Korvanta.app/Contents/MacOS/libkorvanta-gtk.so", "module", 0644),
      test::file("Korvanta.app/Contents/Resources/surum", "2.6.0"),
  });
}

class UpdateCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::have_minisign()) GTEST_SKIP() << "the minisign tool is not installed";
  }
  // Serves a valid 2.6.0 release on the first endpoint, signed with the key that the unit
  // build trusts.
  void serve_release(test::FakeTransport& t) {
    archive = release_archive();
    const auto sig =
        test::sign(KORVANTA_TEST_SIGNING_KEY, archive,
                   "timestamp:1\tfile:Korvanta_2.6.0.app.tar.gz\tversion:2.6.0", work.path());
    ASSERT_FALSE(sig.empty());
    t.reply(kFirst, 200, test::manifest("2.6.0", kArchiveUrl, sig));
    t.reply(kArchiveUrl, 200, std::string(archive.begin(), archive.end()));
  }

  test::TempDir work;
  std::vector<std::uint8_t> archive;
};

TEST_F(UpdateCommand, RepliesFalseOrTheTurkishTextOfTheStepThatFailed) {
  struct Row {
    std::string name;
    std::function<void(test::FakeTransport&)> serve;
    bool ok;
    Json reply;  // a refusal's text, or the start of it when it ends in ": "
    std::vector<std::string> asked;
  };
  const std::vector<Row> rows = {
      {"the first endpoint is missing, the second has this version",
       [](test::FakeTransport& t) {
         t.reply(kFirst, 404);
         t.reply(kSecond, 200, test::manifest("2.5.0", kArchiveUrl, "sig"));
       },
       true,
       false,
       {kFirst, kSecond}},
      {"no content on the first endpoint",
       [](test::FakeTransport& t) { t.reply(kFirst, 204); },
       true,
       false,
       {kFirst}},
      {"a body that is not JSON",
       [](test::FakeTransport& t) { t.reply(kFirst, 200, "<html>"); },
       false,
       "Güncelleme denetlenemedi: ",
       {kFirst}},
      {"the archive cannot be fetched",
       [](test::FakeTransport& t) {
         t.reply(kFirst, 200, test::manifest("2.6.0", kArchiveUrl, "sig"));
         t.fail(kArchiveUrl, "Connection refused");
       },
       false,
       "Güncelleme indirilemedi: Connection refused",
       {kFirst, kArchiveUrl}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto transport = std::make_shared<test::FakeTransport>();
    row.serve(*transport);
    play(transport, std::nullopt, [&](Harness& h) {
      auto outcome = guncelle(h);
      ASSERT_TRUE(outcome) << "no reply";
      EXPECT_EQ(outcome->ok, row.ok);
      if (!row.ok && row.reply.get<std::string>().ends_with(": ")) {
        EXPECT_THAT(outcome->error(), ::testing::StartsWith(row.reply.get<std::string>()));
      } else {
        EXPECT_EQ(outcome->value, row.reply);
      }
    });
    EXPECT_EQ(transport->urls(), row.asked);
  }
}

TEST_F(UpdateCommand, BothInstallersFailingIsReportedWithTheUpdatersText) {
  // This test program lies in no bundle: the application's installer finds none, and so does
  // the updater's own.
  auto transport = std::make_shared<test::FakeTransport>();
  serve_release(*transport);
  play(transport, std::nullopt, [&](Harness& h) {
    auto outcome = guncelle(h);
    ASSERT_TRUE(outcome) << "no reply";
    EXPECT_FALSE(outcome->ok);
    EXPECT_EQ(outcome->error(),
              "Güncelleme kurulamadı: the program does not run from an application bundle");
    EXPECT_TRUE(h.backend().launches().empty());
    EXPECT_FALSE(h.backend().quit_code());
  });
}

TEST_F(UpdateCommand, WithoutTheUpdaterPlugInTheReplyIsTheFailureAlone) {
  shell::Builder builder(std::make_unique<shell::headless::HeadlessBackend>());
  builder.manage<korvanta::Yakinlik>();
  builder.manage<korvanta::Hedef>();
  builder.invoke_handler(
      [](shell::Invoke invoke) { return korvanta::dispatch_command(std::move(invoke)); });
  builder.setup(korvanta::setup_app);
  auto app = builder.build(korvanta::build_context(korvanta::embedded_assets()));
  ASSERT_TRUE(app) << app.error().message;
  Harness harness(app->handle());
  harness.run(*app, korvanta::on_run_event, [&] {
    auto outcome = guncelle(harness);
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->ok);
    EXPECT_EQ(outcome->error(), "the updater plug-in is not registered");
  });
}

// A fixed place, so the death test's child (a fresh run of this program) installs where the
// parent looks afterwards.
std::filesystem::path restart_bundle() {
  return std::filesystem::path(KORVANTA_TEST_WORK_DIR) / "restart" / "Korvanta.app";
}

void lay_out_old_bundle() {
  const auto bundle = restart_bundle();
  (void)shell::updater::remove_tree(bundle.parent_path());
  test::write_file(bundle / "Contents/MacOS/korvanta", "old", 0755);
  test::write_file(bundle / "Contents/Info.plist", "old");
}

TEST_F(UpdateCommand, AnInstalledUpdateRestartsTheProgramWithoutAReply) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  lay_out_old_bundle();
  auto transport = std::make_shared<test::FakeTransport>();
  serve_release(*transport);
  // The application's installer finds no bundle around this program and fails; the updater's
  // own installs into the bundle it was given; then the restart.
  EXPECT_EXIT(
      {
        play(transport, restart_bundle(), [&](Harness& h) {
          auto pending = h.invoke("main", "guncelle");
          h.pump_until([&] { return pending->done() || h.backend().quit_code().has_value(); }, 60s);
          if (pending->done()) std::fprintf(stderr, "the page got a reply\n");
        });
        std::fprintf(stderr, "the loop ended without a restart\n");
      },
      ::testing::ExitedWithCode(0),
      ::testing::AllOf(::testing::HasSubstr("headless relaunch: "),
                       ::testing::Not(::testing::HasSubstr("the page got a reply")),
                       ::testing::Not(::testing::HasSubstr("without a restart"))));
  EXPECT_EQ(test::read_file(restart_bundle() / "Contents/Resources/surum"), "2.6.0");
  EXPECT_EQ(test::read_file(restart_bundle() / "Contents/MacOS/korvanta"), "#!/bin/sh\n");
  std::vector<std::string> beside;
  for (const auto& entry : std::filesystem::directory_iterator(restart_bundle().parent_path())) {
    beside.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(beside, std::vector<std::string>{"Korvanta.app"}) << "working folders left behind";
}

}  // namespace
