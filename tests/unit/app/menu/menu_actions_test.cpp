// What the menu's custom items do.
#include <gtest/gtest.h>

#include "app_fixture.hpp"

namespace korvanta::test {
namespace {

// Opens an extra window on the panel page `path` through the app's window opener and returns its
// label. If opening fails, it records a non-fatal failure and returns an empty string, so later
// calls in the test address a label that no window has.
std::string open_extra(Harness& h, std::string_view path) {
  auto window = open_app_window(h.app(), url(panel(path)));
  EXPECT_TRUE(window);
  return window ? window->label() : std::string();
}

// The focused window is the target. With nothing focused, "main" is the target, even after
// request_close has hidden it.
TEST(MenuTarget, TheFocusedWindowElseMainEvenHidden) {
  play([](Harness& h) {
    std::string extra = open_extra(h, "/gorevler");
    h.focus(extra);
    h.menu_choice("yenile");
    // Only the focused extra window received the reload script; "main" received none.
    EXPECT_EQ(record(h, extra).scripts, std::vector<std::string>{"location.reload()"});
    EXPECT_TRUE(record(h, "main").scripts.empty());

    // Nothing focused, "main" hidden: "main" is the target.
    h.blur(extra);
    // request_close hides "main" but keeps its record: the checks below still find it, with
    // visible false and the scripts it received.
    h.request_close("main");
    h.menu_choice("geri");
    h.menu_choice("ileri");
    EXPECT_EQ(record(h, "main").scripts,
              (std::vector<std::string>{"history.back()", "history.forward()"}));
    // The blurred extra window still has only its one earlier reload, so an unfocused window other
    // than "main" is never the fallback.
    EXPECT_EQ(record(h, extra).scripts.size(), 1u);
    EXPECT_FALSE(record(h, "main").visible);  // the script alone does not show it
  });
}

// This play gets its own setup (the second lambda), so no "main" exists. With nothing focused,
// every item that needs a target window does nothing.
TEST(MenuTarget, NoFocusedWindowAndNoMainDoesNothing) {
  play(
      [](Harness& h) {
        std::string extra = open_extra(h, "/gorevler");
        h.blur(extra);
        auto before = record(h, extra);
        // The list includes "tarayicida_ac" and a "git:" id, so the items that open an address or
        // navigate also need a target.
        for (const char* id : {"yenile", "geri", "ileri", "buyut", "kucult", "gercek",
                               "tarayicida_ac", "git:/takvim"}) {
          h.menu_choice(id);
        }
        // pump runs any work the handlers queued for the main thread, so a deferred action would
        // still show up in the checks.
        h.pump();
        auto after = record(h, extra);
        EXPECT_EQ(after.calls, before.calls);
        EXPECT_TRUE(after.scripts.empty());
        EXPECT_TRUE(h.backend().opened_urls().empty());
        // No factor was stored for the extra window, so the zoom items did not fall back to it.
        EXPECT_FALSE(stored_zoom(h, extra));
      },
      [](shell::App& app) -> shell::result<void> {
        auto handle = app.handle();
        handle.on_menu_event([](shell::AppHandle a, std::string_view id) { on_menu_event(a, id); });
        return {};
      });
}

TEST(MenuActions, SiteSupportAndNewWindowNeedNoWindow) {
  play(
      [](Harness& h) {
        h.menu_choice("site");
        h.menu_choice("destek");
        // "site" opens the site setting after parsing and re-serialising it with href(). "destek"
        // opens a mailto: address built from the support email.
        EXPECT_EQ(h.backend().opened_urls(),
                  (std::vector<std::string>{web::Url::parse(settings::kSiteUrl)->href(),
                                            "mailto:" + std::string(settings::kSupportEmail)}));
        h.menu_choice("yeni_pencere");
        h.menu_choice("yeni_pencere");
        auto labels = h.backend().labels();
        // The custom setup built no "main", so exactly the two new windows exist.
        ASSERT_EQ(labels.size(), 2u);
        for (const auto& label : labels) {
          EXPECT_TRUE(label.starts_with("p-"));
          EXPECT_EQ(record(h, label).url, panel("/panel"));
        }
        // Each choice makes a window with a fresh "p-" label, all on "/panel".
        EXPECT_NE(labels[0], labels[1]);
      },
      [](shell::App& app) -> shell::result<void> {
        app.handle().on_menu_event(
            [](shell::AppHandle a, std::string_view id) { on_menu_event(a, id); });
        return {};
      });
}

// Ids match exactly. A change of case, a trailing space, "git" without its colon, "site:", or a
// name that looks like a system role is ignored.
TEST(MenuActions, UnknownIdsAndSystemLikeIdsDoNothing) {
  play([](Harness& h) {
    h.focus("main");
    auto before = record(h, "main");
    for (const char* id :
         {"", "Yenile", "yenile ", "git", "GIT:/panel", "copy", "quit", "about", "site:", "x"}) {
      h.menu_choice(id);
    }
    h.pump();
    auto after = record(h, "main");
    EXPECT_EQ(after.calls, before.calls);
    EXPECT_TRUE(after.scripts.empty());
    EXPECT_TRUE(h.backend().opened_urls().empty());
    // Still only "main": none of these ids opened a window.
    EXPECT_EQ(h.backend().labels().size(), 1u);
  });
}

TEST(MenuActions, OpenInBrowser) {
  play([](Harness& h) {
    h.focus("main");
    h.menu_choice("tarayicida_ac");  // the start page is no address to share
    main_on_panel(h, "/takvim?hafta=2#gun");
    // The shared address keeps the query and the fragment.
    h.menu_choice("tarayicida_ac");
    // Once the window is on another host, the item shares panel("/panel") instead of the foreign
    // address, as the third expected entry shows.
    ASSERT_TRUE(h.navigate("main", url("https://baska.korvanta.test/x")));
    h.menu_choice("tarayicida_ac");
    EXPECT_EQ(
        h.backend().opened_urls(),
        (std::vector<std::string>{panel("/panel"), panel("/takvim?hafta=2#gun"), panel("/panel")}));
  });
}

TEST(MenuActions, GoToNavigatesShowsAndFocusesWithoutUnminimizing) {
  play([](Harness& h) {
    struct Row {
      std::string id, url;
    };
    const Row rows[] = {
        {"git:/panel", panel("/panel")},
        {"git:/gorevler", panel("/gorevler")},
        {"git:/takvim", panel("/takvim")},
        {"git:/gorev-takvimi", panel("/gorev-takvimi")},
        {"git:/mesajlar", panel("/mesajlar")},
        {"git:/musteriler", panel("/musteriler")},
        {"git:/bildirimler", panel("/bildirimler")},
        {"git:", panel("")},  // the empty path is the base itself
        {"git:/a?b=1", panel("/a?b=1")},
    };
    for (const Row& row : rows) {
      // Each row starts from a minimized, hidden "main", so the show step is needed and a wrongly
      // unminimized window would be seen.
      h.minimize("main");
      h.request_close("main");
      h.pump();
      h.menu_choice(row.id);
      auto main = record(h, "main");
      EXPECT_EQ(main.url, url(row.url).href()) << row.id;
      // tail keeps only the last three calls, dropping those made by minimize and request_close.
      // The order must be navigate, then show, then focus.
      EXPECT_EQ(tail(main.calls, 3), (std::vector<std::string>{"navigate", "show", "focus"}));
      EXPECT_TRUE(main.visible);
      EXPECT_TRUE(main.minimized) << "git: must not unminimize";
    }
  });
}

// Each step moves by 0.1 within 0.5 to 2.0. After every press, the stored factor and the web
// view's zoom must agree.
TEST(MenuActions, ZoomStepsFollowTheRule) {
  play([](Harness& h) {
    h.focus("main");
    std::vector<double> seen;
    for (int i = 0; i < 11; ++i) {
      h.menu_choice("buyut");
      seen.push_back(record(h, "main").zoom);
      EXPECT_EQ(stored_zoom(h, "main"), seen.back());
    }
    EXPECT_EQ(seen, (std::vector<double>{1.1, 1.2, 1.3, 1.4, 1.5, 1.6, 1.7, 1.8, 1.9, 2.0, 2.0}));
    // At the top the web view is set to 2.0 once more.
    auto calls = record(h, "main").calls;
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "set_zoom"), 11);

    // Ten steps down from 2.0 land exactly on 1.0, with no drift from repeated 0.1 arithmetic.
    for (int i = 0; i < 10; ++i) h.menu_choice("kucult");
    EXPECT_EQ(stored_zoom(h, "main"), 1.0);
    EXPECT_EQ(record(h, "main").zoom, 1.0);

    seen.clear();
    for (int i = 0; i < 7; ++i) {
      h.menu_choice("kucult");
      // The factor has been stored since the first step, so dereferencing the optional reads a
      // value.
      seen.push_back(*stored_zoom(h, "main"));
    }
    EXPECT_EQ(seen, (std::vector<double>{0.9, 0.8, 0.7, 0.6, 0.5, 0.5, 0.5}));
    EXPECT_EQ(record(h, "main").zoom, 0.5);

    // From the clamped 0.5, "gercek" goes straight back to 1.0.
    h.menu_choice("gercek");
    EXPECT_EQ(stored_zoom(h, "main"), 1.0);
    EXPECT_EQ(record(h, "main").zoom, 1.0);
  });
}

TEST(MenuActions, EachWindowHasItsOwnFactor) {
  play([](Harness& h) {
    std::string extra = open_extra(h, "/gorevler");
    h.focus("main");
    h.menu_choice("kucult");
    h.focus(extra);
    h.menu_choice("buyut");
    h.menu_choice("buyut");
    // main: 1.0 - 0.1 = 0.9. extra: 1.0 + 0.1 + 0.1 = 1.2. Each label keeps its own factor.
    EXPECT_EQ(stored_zoom(h, "main"), 0.9);
    EXPECT_EQ(stored_zoom(h, extra), 1.2);
    EXPECT_EQ(record(h, "main").zoom, 0.9);
    EXPECT_EQ(record(h, extra).zoom, 1.2);

    // gercek on a window never zoomed stores 1.0 for it.
    std::string fresh = open_extra(h, "/mesajlar");
    h.focus(fresh);
    EXPECT_FALSE(stored_zoom(h, fresh));
    h.menu_choice("gercek");
    EXPECT_EQ(stored_zoom(h, fresh), 1.0);
    // "gercek" calls set_zoom on the web view even when no factor was stored before.
    EXPECT_EQ(record(h, fresh).calls.back(), "set_zoom");
    EXPECT_EQ(stored_zoom(h, extra), 1.2);

    // A hidden "main" keeps its factor and is the target when nothing is focused.
    h.blur(fresh);
    h.request_close("main");
    h.menu_choice("buyut");
    // main was at 0.9, and one "buyut" while hidden gives 0.9 + 0.1 = 1.0.
    EXPECT_EQ(stored_zoom(h, "main"), 1.0);
  });
}

// panel_url joins the panel base and a path. An empty path becomes "/", and a space is
// percent-encoded as %20.
TEST(PanelUrl, JoinsTheBaseAndThePath) {
  EXPECT_EQ(panel_url("/panel").href(), panel("/panel"));
  EXPECT_EQ(panel_url("/gorev-takvimi").href(), panel("/gorev-takvimi"));
  EXPECT_EQ(panel_url("").href(), panel("/"));
  EXPECT_EQ(panel_url("/a b").href(), panel("/a%20b"));
}

TEST(PanelUrlDeathTest, AnUnparsableAddressIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // earlier tests left runtime workers
  // panel_url aborts, with a message starting "panel adresi: ", when the joined address does not
  // parse.
  EXPECT_DEATH(panel_url(":99999"), "^panel adresi: ");
}

}  // namespace
}  // namespace korvanta::test
