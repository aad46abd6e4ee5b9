// Deep links that arrive while the program runs.
#include <gtest/gtest.h>

#include "app_fixture.hpp"
#include "deep_link/delivery.hpp"

namespace korvanta::test {
namespace {

const std::string kEvent = "deep-link://new-url";

std::optional<std::string> pending(const Harness& h) {
  auto& hedef = h.app().state<Hedef>();
  std::lock_guard lock(hedef.mutex);
  return hedef.target;
}

void set_pending(const Harness& h, std::optional<std::string> target) {
  auto& hedef = h.app().state<Hedef>();
  std::lock_guard lock(hedef.mutex);
  hedef.target = std::move(target);
}

TEST(DeepLinkEvent, AcceptedLinkIsStoredAndMainShown) {
  play([](Harness& h) {
    main_on_panel(h);
    h.request_close("main");
    h.minimize("main");
    auto scripts_before = record(h, "main").scripts.size();
    h.app().emit(kEvent, R"(["korvanta://takvim?hafta=2"])");
    auto main = record(h, "main");
    EXPECT_EQ(tail(main.calls, 3), (std::vector<std::string>{"show", "unminimize", "focus"}));
    EXPECT_TRUE(main.visible);
    // On a panel page the target goes out without a pause: the script follows.
    EXPECT_TRUE(h.pump_until([&] { return record(h, "main").scripts.size() > scripts_before; }));
    EXPECT_EQ(record(h, "main").scripts.back(), delivery_script(panel("/takvim?hafta=2")));
    EXPECT_FALSE(pending(h));
  });
}

TEST(DeepLinkEvent, MalformedOrRefusedEventsChangeNothing) {
  play([](Harness& h) {
    set_pending(h, panel("/eski"));
    h.request_close("main");
    const std::string rows[] = {
        "",
        "[]",
        " [ ] ",
        R"("korvanta://gorevler")",
        R"({"0":"korvanta://gorevler"})",
        R"(["korvanta://gorevler", 5])",
        R"(["korvanta://gorevler", "::"])",
        R"(["korvanta://gorevler"] [])",
        R"(["https://evil.test/", "korvanta://gorevler"])",  // only the first counts
        R"(["korvanta://gorevler//5"])",
        R"(["korvanta://surum..2"])",
        R"(["korvanta://g%C3%B6revler"])",
        R"(["korvanta:gorevler"])",
    };
    auto calls_before = record(h, "main").calls;
    for (const std::string& payload : rows) {
      h.app().emit(kEvent, payload);
      EXPECT_EQ(pending(h), panel("/eski")) << payload;
    }
    h.pump();
    EXPECT_EQ(record(h, "main").calls, calls_before);
    EXPECT_FALSE(record(h, "main").visible);
  });
}

TEST(DeepLinkEvent, TheGrammarSeesTheParsersForm) {
  play([](Harness& h) {
    // Payload texts are the URL parser's serialisations: the ".." segment is gone before the
    // grammar looks, so this link names /gorevler/x rather than being refused.
    ASSERT_EQ(web::Url::parse("korvanta://gorevler/../x")->href(), "korvanta://gorevler/x");
    h.app().emit(kEvent, R"(["korvanta://gorevler/x"])");
    EXPECT_EQ(pending(h), panel("/gorevler/x"));
  });
}

TEST(DeepLinkEvent, BlanksBetweenTokensAndOnlyTheFirstLink) {
  play([](Harness& h) {
    main_on_panel(h);
    h.app().emit(kEvent, " \n[ \"korvanta://mesajlar\" ,\t\"korvanta://gorevler\" ]\r\n");
    EXPECT_TRUE(h.pump_until([&] { return !record(h, "main").scripts.empty(); }));
    EXPECT_EQ(record(h, "main").scripts,
              std::vector<std::string>{delivery_script(panel("/mesajlar"))});
  });
}

// The delivery thread, with its pause recorded instead of slept.
struct Delivery {
  std::vector<std::chrono::milliseconds> pauses;
  std::function<void()> during_pause;
  void run(Harness& h) {
    off_main(h, [&] {
      deliver_target(h.app(), [&](std::chrono::milliseconds pause) {
        pauses.push_back(pause);
        if (during_pause) during_pause();
      });
    });
  }
};

TEST(DeliverTarget, PausesOnlyWhenMainIsNotOnAPanelPage) {
  play([](Harness& h) {
    struct Row {
      std::string page;  // empty: the start page
      bool pauses;
    };
    const Row rows[] = {
        {"", true},
        {panel("/gorevler"), false},
        {"https://" + host() + ":8443/x", false},  // the port is not looked at
        {"http://" + host() + "/x", true},
        {"https://baska.korvanta.test/", true},
    };
    for (const Row& row : rows) {
      if (!row.page.empty()) {
        ASSERT_TRUE(h.navigate("main", url(row.page)));
      }
      set_pending(h, panel("/hedef"));
      auto before = record(h, "main").scripts.size();
      Delivery delivery;
      delivery.run(h);
      h.pump();
      using Pauses = std::vector<std::chrono::milliseconds>;
      EXPECT_EQ(delivery.pauses, row.pauses ? Pauses{std::chrono::milliseconds(1500)} : Pauses{})
          << row.page;
      auto scripts = record(h, "main").scripts;
      ASSERT_EQ(scripts.size(), before + 1) << row.page;
      EXPECT_EQ(scripts.back(), delivery_script(panel("/hedef")));
      EXPECT_FALSE(pending(h));
    }
  });
}

TEST(DeliverTarget, TakesWhatIsPendingAfterThePause) {
  play([](Harness& h) {
    set_pending(h, panel("/eski"));
    Delivery delivery;
    // A newer link replaces the target while the thread waits: the newer one goes out.
    delivery.during_pause = [&] { set_pending(h, panel("/yeni")); };
    delivery.run(h);
    h.pump();
    EXPECT_EQ(record(h, "main").scripts, std::vector<std::string>{delivery_script(panel("/yeni"))});

    // The start page took the target with `hedef` meanwhile: nothing is delivered.
    set_pending(h, panel("/gorevler"));
    Delivery taken;
    taken.during_pause = [&] { set_pending(h, std::nullopt); };
    taken.run(h);
    h.pump();
    EXPECT_EQ(record(h, "main").scripts.size(), 1u);
  });
}

TEST(DeliverTarget, NothingPendingOrNoMainEndsQuietly) {
  play(
      [](Harness& h) {
        set_pending(h, panel("/gorevler"));
        Delivery delivery;
        delivery.run(h);
        EXPECT_EQ(delivery.pauses.size(), 1u);  // no "main" counts as not on a panel page
        EXPECT_FALSE(pending(h));               // taken, and lost with the window
        EXPECT_TRUE(h.backend().labels().empty());
      },
      [](shell::App&) -> shell::result<void> { return {}; });
}

TEST(DeepLinkEvent, OnTheStartPageTheHookGetsTheTargetAfterThePause) {
  play([](Harness& h) {
    h.app().emit(kEvent, R"(["korvanta://gorevler"])");
    EXPECT_EQ(pending(h), panel("/gorevler"));
    EXPECT_TRUE(h.pump_until([&] { return !record(h, "main").scripts.empty(); }, 10s));
    EXPECT_EQ(record(h, "main").scripts,
              std::vector<std::string>{delivery_script(panel("/gorevler"))});
  });
}

TEST(DeepLinkEvent, TwoLinksWithinThePauseDeliverTheNewerOnce) {
  play([](Harness& h) {
    h.app().emit(kEvent, R"(["korvanta://gorevler"])");
    h.app().emit(kEvent, R"(["korvanta://takvim"])");
    EXPECT_TRUE(h.pump_until([&] { return !record(h, "main").scripts.empty(); }, 10s));
    // The other thread finds nothing; give it time to have posted anything it would.
    h.pump_until([] { return false; }, 1s);
    EXPECT_EQ(record(h, "main").scripts,
              std::vector<std::string>{delivery_script(panel("/takvim"))});
  });
}

TEST(DeepLinkEvent, TheHedefCommandCompetesForTheSameTarget) {
  play([](Harness& h) {
    h.app().emit(kEvent, R"(["korvanta://gorevler"])");
    auto taken = h.invoke_and_wait("main", "hedef");
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->value, shell::Json(panel("/gorevler")));
    h.pump_until([] { return false; }, 2500ms);  // past the pause
    EXPECT_TRUE(record(h, "main").scripts.empty());
  });
}

}  // namespace
}  // namespace korvanta::test
