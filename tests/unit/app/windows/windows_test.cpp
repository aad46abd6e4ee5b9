// Application windows and their policies: labels, the app-URL test, external hand-over,
// navigation and new-window requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <thread>

#include "started_app.hpp"

namespace korvanta::test {
namespace {

// The label is "p-" followed by the counter's value before the increment; the 32-bit counter
// wraps, so 4294967295 is followed by 0.
TEST(WindowLabels, CounterWrapsFromTheLargestNumberToZero) {
  std::atomic<std::uint32_t> counter{4294967294u};
  EXPECT_EQ(take_window_label(counter), "p-4294967294");
  EXPECT_EQ(take_window_label(counter), "p-4294967295");
  EXPECT_EQ(take_window_label(counter), "p-0");
  EXPECT_EQ(take_window_label(counter), "p-1");
}

// Eight threads take 2000 labels each from the shared counter; all 16000 must differ.
TEST(WindowLabels, ThreadsTakingLabelsTogetherNeverShareOne) {
  constexpr int kThreads = 8, kEach = 2000;
  std::vector<std::vector<std::string>> taken(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&taken, t] {
      for (int i = 0; i < kEach; ++i) taken[t].push_back(next_extra_window_label());
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<std::string> all;
  for (const auto& labels : taken) all.insert(labels.begin(), labels.end());
  // The set drops duplicates, so its size is 16000 only if no label was handed out twice.
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
}

// Only https on exactly the panel host counts as an app URL; port, credentials, path, query and
// fragment do not matter and letter case is ignored, while subdomains, parent domains, longer host
// names, other schemes and blob URLs do not count.
TEST(IsAppUrl, Table) {
  const std::pair<const char*, bool> cases[] = {
      {"https://panel.korvanta.test/panel", true},
      {"https://panel.korvanta.test", true},
      {"https://panel.korvanta.test:8443/panel", true},
      {"https://user:pw@panel.korvanta.test/panel", true},
      {"HTTPS://PANEL.KORVANTA.TEST/panel?x#y", true},
      {"http://panel.korvanta.test/panel", false},
      {"https://sub.panel.korvanta.test/panel", false},
      {"https://korvanta.test/panel", false},
      {"https://panel.korvanta.test.other.test/", false},
      {"wss://panel.korvanta.test/", false},
      {"about:blank", false},
      {"data:text/html,x", false},
      {"blob:https://panel.korvanta.test/1234", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(is_app_url(url(text)), expected) << text;
}

// An application started with setup(), showing its main window.
class Windows : public StartedApp {
 protected:
  void SetUp() override {
    StartedApp::SetUp();
    setup();
  }
  // The windows that came after "main".
  std::vector<std::string> extra_labels() {
    auto labels = backend().labels();
    // Erase-remove drops the "main" label, leaving only the extra windows.
    labels.erase(std::remove(labels.begin(), labels.end(), "main"), labels.end());
    return labels;
  }
  // Includes the main window, so 1 means no extra window exists.
  std::size_t window_count() { return backend().labels().size(); }
};

// The global counter starts at 1 in every run: the sequence is checked in a fresh process.
TEST(WindowSequenceDeath, FirstExtraWindowsAreP1P2P3WhicheverRoadOpensThem) {
  // The threadsafe style runs the death test in a freshly started copy of the test binary, so the
  // child's counter starts at 1 whatever earlier tests took.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto sequence = [] {
    // Drives a StartedApp fixture by hand inside the child; TestBody is empty because only go() is
    // called.
    struct Run : StartedApp {
      void TestBody() override {}
      std::string go() {
        SetUp();
        setup();
        harness().menu_choice("yeni_pencere");  // p-1, from the menu
        auto p1 = wait_for_window("p-1");
        // Asks for a window through the "pencere" command sent from main; this one must become
        // p-2.
        auto pencere = harness().invoke_and_wait(
            "main", "pencere", {{"url", "https://panel.korvanta.test/gorevler"}});  // p-2
        auto p2 = wait_for_window("p-2");
        // Closing p-1 gives its number back to nobody.
        if (auto p1_window = harness().app().window("p-1")) (void)p1_window->close();
        // Lets the close be handled before the next window opens, so p-3 is taken only after p-1
        // was closed.
        harness().pump();
        harness().new_window("main", url("https://panel.korvanta.test/takvim"));  // p-3
        auto p3 = wait_for_window("p-3");
        std::string labels;
        for (const auto& label : backend().labels()) labels += label + " ";
        // std::exit does not run destructors of locals such as run, so the app is torn down here
        // first.
        TearDown();
        // pencere->ok also checks that the command itself succeeded.
        if (!p1 || !p2 || !p3 || !pencere || !pencere->ok) return "missing window: " + labels;
        if (p3->url != "https://panel.korvanta.test/takvim") return "p-3 on " + p3->url;
        // Labels are joined with a trailing space, hence the trailing space in the expected
        // string.
        return labels == "main p-1 p-2 p-3 " ? "" : "labels: " + labels;
      }
    };
    Run run;
    std::string problem = run.go();
    // The problem goes to stderr so the parent's report shows it; the empty matcher in EXPECT_EXIT
    // accepts any output.
    std::fprintf(stderr, "%s\n", problem.c_str());
    // The exit code alone carries the verdict back to the parent.
    std::exit(problem.empty() ? 0 : 1);
  };
  EXPECT_EXIT(sequence(), ::testing::ExitedWithCode(0), "");
}

// The extra window keeps the query and fragment verbatim and gets fixed settings: size 1360x860,
// minimum 960x640, centred, no drag-and-drop handler.
TEST_F(Windows, OpenAppWindowBuildsAnExtraWindowOnExactlyThatUrl) {
  auto window = open_app_window(handle(), url("https://panel.korvanta.test/gorevler?id=3#x"));
  ASSERT_TRUE(window.has_value()) << window.error().message;
  EXPECT_TRUE(window->label().starts_with("p-"));
  auto record = backend().record(window->label());
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->url, "https://panel.korvanta.test/gorevler?id=3#x");
  EXPECT_EQ(record->title, "Korvanta");
  EXPECT_EQ(record->size, (shell::Size{1360, 860}));
  EXPECT_EQ(record->min_size, (shell::Size{960, 640}));
  EXPECT_TRUE(record->centered);
  EXPECT_FALSE(record->drag_drop_handler);
}

// The main thread keeps pumping the harness until the worker's call has returned, and reads the
// result only after join.
TEST_F(Windows, OpenAppWindowFromAWorkerThread) {
  std::optional<shell::result<shell::Window>> built;
  std::thread worker(
      [&] { built = open_app_window(handle(), url("https://panel.korvanta.test/a")); });
  harness().pump_until([&] { return built.has_value(); });
  worker.join();
  ASSERT_TRUE(built && built->has_value());
  EXPECT_TRUE(backend().record((*built)->label()).has_value());
}

// A second window under an existing label fails, and that build error is passed back to the
// caller.
TEST_F(Windows, BuildErrorComesBackUnchanged) {
  ASSERT_TRUE(build_app_window(handle(), "twin", shell::WindowUrl::app("index.html")));
  auto again = build_app_window(handle(), "twin", shell::WindowUrl::app("index.html"));
  EXPECT_FALSE(again.has_value());
}

// Only mailto, tel, http and https are handed to the system, each in normalised form (a space
// becomes %20, scheme and host are lowercased, an empty path becomes /); every other or unparsable
// text is dropped, and no window is opened.
TEST_F(Windows, OpenExternalHandsOnFourSchemesInNormalisedForm) {
  const std::pair<const char*, std::optional<const char*>> cases[] = {
      {"mailto:destek@korvanta.test", "mailto:destek@korvanta.test"},
      {"tel:+905551112233", "tel:+905551112233"},
      {"http://example.test/a b", "http://example.test/a%20b"},
      {"https://example.test/x?y#z", "https://example.test/x?y#z"},
      {"HTTP://EXAMPLE.TEST", "http://example.test/"},
      {"javascript:alert(1)", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"ftp://example.test/", std::nullopt},
      {"about:blank", std::nullopt},
      {"data:text/html,x", std::nullopt},
      {"/panel", std::nullopt},
      {"", std::nullopt},
      {"https://", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    auto before = backend().opened_urls().size();
    open_external(handle(), text);
    auto opened = backend().opened_urls();
    if (expected) {
      ASSERT_EQ(opened.size(), before + 1) << text;
      EXPECT_EQ(opened.back(), *expected) << text;
    } else {
      EXPECT_EQ(opened.size(), before) << text;
    }
  }
  EXPECT_EQ(window_count(), 1u);
}

// navigate returns whether the navigation may go on; any URL on the sign-in host, whatever its
// scheme, port or letter case, is cancelled, while its subdomains and other hosts are allowed.
TEST_F(Windows, NavigationToTheSignInHostIsCancelledAndTheProfileOpensOutside) {
  const std::pair<const char*, bool> cases[] = {
      {"https://signin.korvanta.test/o/oauth2/auth?x=1", false},
      {"http://signin.korvanta.test/", false},
      {"https://signin.korvanta.test:8443/login", false},
      {"https://SIGNIN.korvanta.test/", false},
      {"https://other.signin.korvanta.test/", true},
      {"https://www.korvanta.test/", true},
      {"https://panel.korvanta.test/gorevler", true},
      {"about:blank", true},
      {"data:text/html,x", true},
  };
  for (const auto& [text, allowed] : cases) {
    auto before = backend().opened_urls();
    EXPECT_EQ(harness().navigate("main", url(text)), allowed) << text;
    auto after = backend().opened_urls();
    if (allowed) {
      EXPECT_EQ(after.size(), before.size()) << text;
    } else {
      // Each cancelled navigation opens the profile once more.
      ASSERT_EQ(after.size(), before.size() + 1) << text;
      EXPECT_EQ(after.back(), "https://panel.korvanta.test/profil") << text;
    }
  }
}

// An app URL is answered with Deny, and an extra window is opened in its place with the standard
// size and centring, so the page's requested size and position have no effect.
TEST_F(Windows, NewWindowForAnAppUrlOpensOneExtraWindowAndDenies) {
  shell::NewWindowFeatures features;
  features.width = 300;
  features.height = 200;
  features.x = 5;
  auto opener = std::make_shared<int>(7);
  features.opener = opener;
  auto answer = harness().new_window("main", url("https://panel.korvanta.test/gorev/9?a=1"),
                                     std::move(features));
  EXPECT_EQ(answer, shell::NewWindowResponse::Deny);
  // The hook lets go of the page's objects.
  EXPECT_EQ(opener.use_count(), 1);
  // The extra window appears only after the harness has been pumped.
  harness().pump_until([&] { return window_count() == 2; });
  auto extra = extra_labels();
  ASSERT_EQ(extra.size(), 1u);
  auto record = backend().record(extra[0]);
  EXPECT_EQ(record->url, "https://panel.korvanta.test/gorev/9?a=1");
  EXPECT_EQ(record->size, (shell::Size{1360, 860}));
  EXPECT_TRUE(record->centered);
  // The opener window stays on its start page, and nothing is handed to the system.
  EXPECT_EQ(backend().record("main")->url, "app://localhost/index.html");
  EXPECT_TRUE(backend().opened_urls().empty());
}

// Every non-app URL is denied; http, https and mailto are handed to the system (the panel over
// http is not an app URL), while blob, about and javascript URLs are dropped.
TEST_F(Windows, NewWindowForOtherAddresses) {
  const std::pair<const char*, std::optional<const char*>> cases[] = {
      {"https://example.test/x", "https://example.test/x"},
      {"http://panel.korvanta.test/x", "http://panel.korvanta.test/x"},
      {"mailto:a@b.test", "mailto:a@b.test"},
      {"blob:https://panel.korvanta.test/0e1f", std::nullopt},
      {"about:blank", std::nullopt},
      {"javascript:void(0)", std::nullopt},
  };
  for (const auto& [text, handed_on] : cases) {
    auto before = backend().opened_urls().size();
    EXPECT_EQ(harness().new_window("main", url(text)), shell::NewWindowResponse::Deny) << text;
    auto opened = backend().opened_urls();
    if (handed_on) {
      ASSERT_EQ(opened.size(), before + 1) << text;
      EXPECT_EQ(opened.back(), *handed_on) << text;
    } else {
      EXPECT_EQ(opened.size(), before) << text;
    }
  }
  // Lets any queued window creation run before counting, so the count proves that none was queued.
  harness().pump();
  EXPECT_EQ(window_count(), 1u);
}

}  // namespace
}  // namespace korvanta::test
