// run()'s builder and the setup hook: plug-ins, states, launch links, menu, main window.
#include <gtest/gtest.h>

#include "shell/detail/core.hpp"
#include "shell/plugins/deep_link.hpp"
#include "started_app.hpp"

namespace korvanta::test {
namespace {

// Copies the stored target while holding the state's mutex, so the lock covers only the read.
std::optional<std::string> hedef(const shell::AppHandle& app) {
  auto& state = app.state<Hedef>();
  std::lock_guard lock(state.mutex);
  return state.target;
}

// Adds nothing to StartedApp; it only gives these tests their own suite name.
class Builder : public StartedApp {};

TEST_F(Builder, RegistersThePlugInsInTheFixedOrder) {
  std::vector<std::string> names;
  // Names are read in the order the core holds the plug-ins.
  for (const auto& plugin : handle().core()->plugins()) names.emplace_back(plugin->name());
  std::vector<std::string> expected = {"single-instance", "deep-link",    "window-state",
                                       "opener",          "notification", "updater"};
  EXPECT_EQ(names, expected);
}

TEST_F(Builder, ManagesBothStatesEmpty) {
  {
    // The block ends this lock before the other state is read.
    auto& yakinlik = handle().state<Yakinlik>();
    std::lock_guard lock(yakinlik.mutex);
    EXPECT_TRUE(yakinlik.factors.empty());
  }
  EXPECT_EQ(hedef(handle()), std::nullopt);
}

TEST_F(Builder, NoWindowExistsBeforeSetup) {
  // Building alone makes no window; the main window comes from setup.
  EXPECT_TRUE(backend().labels().empty());
}

TEST_F(Builder, SetupBuildsTheMainWindowOnTheStartPage) {
  setup();
  EXPECT_EQ(backend().labels(), std::vector<std::string>{"main"});
  auto main = backend().record("main");
  ASSERT_TRUE(main.has_value());
  // The start page is the bundled index page.
  EXPECT_EQ(main->url, "app://localhost/index.html");
  EXPECT_EQ(main->title, "Korvanta");
  EXPECT_EQ(main->size, (shell::Size{1360, 860}));
  EXPECT_EQ(main->min_size, (shell::Size{960, 640}));
  EXPECT_TRUE(main->centered);
  EXPECT_TRUE(main->visible);
  EXPECT_FALSE(main->drag_drop_handler);
}

TEST_F(Builder, SetupInstallsTheMenuAndItsHandler) {
  setup();
  auto menu = backend().menu();
  ASSERT_TRUE(menu.has_value());
  EXPECT_EQ(menu->submenus.size(), 7u);
  // The menu-event handler is the application's: "yeni_pencere" opens an extra window.
  auto before = backend().labels().size();
  harness().menu_choice("yeni_pencere");
  // Keeps pumping the main thread until the label count grows, rather than expecting the window to
  // exist as soon as menu_choice returns.
  harness().pump_until([&] { return backend().labels().size() > before; });
  EXPECT_EQ(backend().labels().size(), before + 1);
}

TEST_F(Builder, SetupListensForLaterDeepLinks) {
  setup();
  auto* deep_link = handle().plugin<shell::plugins::DeepLink>();
  ASSERT_NE(deep_link, nullptr);
  // A link reported after setup. The listener maps its path onto the panel host and stores the
  // result as the target.
  deep_link->report({url("korvanta://takvim")});
  harness().pump();
  // The listener stores the target at once; its delivery waits for the main thread, which this
  // test no longer pumps.
  EXPECT_EQ(hedef(handle()), "https://panel.korvanta.test/takvim");
}

struct LaunchCase {
  const char* what;
  std::optional<std::vector<std::string>> links;  // nothing: the plug-in has no list
  // A target stored before setup, if any.
  std::optional<std::string> before;
  // The target expected after setup.
  std::optional<std::string> after;
};

class LaunchLinks : public StartedApp, public ::testing::WithParamInterface<LaunchCase> {};

TEST_P(LaunchLinks, FirstAcceptedLinkBecomesTheTarget) {
  const auto& c = GetParam();
  if (c.before) {
    auto& state = handle().state<Hedef>();
    std::lock_guard lock(state.mutex);
    state.target = c.before;
  }
  if (c.links) {
    std::vector<web::Url> urls;
    for (const auto& link : *c.links) urls.push_back(url(link));
    // Links reported before setup stand for the links the program was launched with. Setup picks
    // the first accepted one, and refused links are passed over.
    handle().plugin<shell::plugins::DeepLink>()->report(std::move(urls));
    harness().pump();
  }
  setup();
  EXPECT_EQ(hedef(handle()), c.after);
  // Setup goes on whatever the links were.
  EXPECT_TRUE(backend().record("main").has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Setup, LaunchLinks,
    ::testing::Values(
        LaunchCase{"no list", std::nullopt, std::nullopt, std::nullopt},
        LaunchCase{"no list keeps what was there", std::nullopt, "https://panel.korvanta.test/x",
                   "https://panel.korvanta.test/x"},
        LaunchCase{"one accepted", std::vector<std::string>{"korvanta://gorevler?id=1"},
                   std::nullopt, "https://panel.korvanta.test/gorevler?id=1"},
        LaunchCase{"first refused, second accepted",
                   std::vector<std::string>{"korvanta://surum..2", "korvanta://takvim"},
                   std::nullopt, "https://panel.korvanta.test/takvim"},
        LaunchCase{"two accepted: the first counts",
                   std::vector<std::string>{"korvanta://bir", "korvanta://iki"}, std::nullopt,
                   "https://panel.korvanta.test/bir"},
        LaunchCase{"accepted replaces an earlier target",
                   std::vector<std::string>{"korvanta://yeni"}, "https://panel.korvanta.test/eski",
                   "https://panel.korvanta.test/yeni"},
        LaunchCase{"all refused leave it as it was",
                   std::vector<std::string>{"korvanta://g%C3%B6rev", "korvanta://a//b"},
                   "https://panel.korvanta.test/eski", "https://panel.korvanta.test/eski"}),
    [](const ::testing::TestParamInfo<LaunchCase>& param) {
      // Test names may hold only letters, digits and underscores, so every other character becomes
      // '_'. For example, "first refused, second accepted" becomes
      // "first_refused__second_accepted".
      std::string name;
      for (const char* p = param.param.what; *p; ++p) {
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      }
      return name;
    });

TEST_F(Builder, SetupReturnsTheWindowErrorAtOnce) {
  backend().fail_window_creation("no display");
  // setup_app returns the window error at once, and no window is left behind.
  auto done = setup_app(*app_);
  ASSERT_FALSE(done.has_value());
  EXPECT_NE(done.error().message.find("no display"), std::string::npos) << done.error().message;
  EXPECT_TRUE(backend().labels().empty());
}

TEST(Fatal, PrintsItsMessageAndAborts) {
  // EXPECT_DEATH matches the second argument as a regular expression against what the dying
  // process writes to stderr.
  EXPECT_DEATH(fatal("Korvanta başlatılamadı: test"), "Korvanta başlatılamadı: test");
}

}  // namespace
}  // namespace korvanta::test
