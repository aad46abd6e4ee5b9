// The eight page commands, called from pages as the shell passes them on.
#include <gtest/gtest.h>

#include <future>
#include <limits>
#include <memory>
#include <string>

#include "app_fixture.hpp"
#include "commands/commands.hpp"
#include "shell/invoke.hpp"

namespace korvanta::test {
namespace {

using shell::Json;

// Builds a string of `times` copies of `piece`; zero or a negative count gives an empty string.
// With a multi-byte piece, the result's length in characters differs from its length in bytes,
// which the notification rows below rely on.
std::string repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Matching is exact and case-sensitive. Capitalised, padded, shortened, lengthened, empty and
// unrelated names all make `dispatch_command` return false, and each real command name makes it
// return true.
TEST(Dispatch, OnlyTheEightNamesExactlyAreHandled) {
  play([](Harness& h) {
    const std::vector<std::string> unknown = {"BOSTA",  "Bosta", " bosta",    "bosta ", "bost",
                                              "bostaa", "",      "guncelle2", "plugin"};
    for (const auto& name : unknown) {
      // The call is built by hand and passed straight to `dispatch_command`, so the shell's access
      // check is not involved. The reply discards its result, so only whether the dispatcher
      // claims the name is tested.
      shell::Invoke call{name,   Json::object(), *h.app().window("main"),
                         "main", h.app(),        shell::Reply([](bool, Json) {})};
      EXPECT_FALSE(dispatch_command(std::move(call))) << '"' << name << '"';
    }
    // These seven are checked in a loop; guncelle is dispatched separately below, with a reply
    // that signals a promise.
    auto known = {"bosta", "rozet", "hedef", "bildir", "magaza", "pencere", "tarayici"};
    for (const char* name : known) {
      shell::Invoke call{name,   Json::object(), *h.app().window("main"),
                         "main", h.app(),        shell::Reply([](bool, Json) {})};
      EXPECT_TRUE(dispatch_command(std::move(call))) << name;
    }
    // The update task runs on; wait for its reply so that it ends before the process does.
    auto replied = std::make_shared<std::promise<void>>();
    auto done = replied->get_future();
    shell::Invoke update{
        "guncelle", Json::object(), *h.app().window("main"),
        "main",     h.app(),        shell::Reply([replied](bool, Json) { replied->set_value(); })};
    EXPECT_TRUE(dispatch_command(std::move(update)));
    // Thirty seconds bounds the wait, so an update task that never replies fails the test instead
    // of hanging it.
    EXPECT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  });
}

TEST(Dispatch, AnUnknownNameGetsTheShellsRefusal) {
  play([](Harness& h) {
    // The grants do not cover it, so the shell refuses before the dispatcher sees it.
    auto outcome = h.invoke_and_wait("main", "Bosta");
    // A refused call still produces a reply, marked as failed, rather than being dropped.
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->ok);
  });
}

TEST(Bosta, RepliesWholeSecondsOfIdleness) {
  play([](Harness& h) {
    struct Row {
      double seconds;
      Json expected;
    };
    // Traced rows: 12.9 truncates to 12 and 0.4 to 0. Negative, NaN and infinite values all give
    // 0. The finite 1e30, far beyond 64 bits, saturates at the largest unsigned 64-bit value.
    const Row rows[] = {
        {12.9, 12},
        {0.4, 0},
        {-1, 0},
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {std::numeric_limits<double>::infinity(), 0},
        {1e30, std::numeric_limits<std::uint64_t>::max()},
    };
    for (const Row& row : rows) {
      h.backend().set_idle_seconds(row.seconds);
      // The unused extra argument shows that bosta ignores whatever arguments it is given.
      auto outcome = h.invoke_and_wait("main", "bosta", Json{{"ignored", true}});
      ASSERT_TRUE(outcome);
      EXPECT_TRUE(outcome->ok);
      EXPECT_EQ(outcome->value, row.expected) << row.seconds;
      // The reply must be an unsigned JSON number, so even 0 is not sent as a signed or floating
      // value.
      EXPECT_TRUE(outcome->value.is_number_unsigned());
    }
  });
}

TEST(Rozet, SetsOrRemovesTheBadge) {
  play([](Harness& h) {
    struct Row {
      Json sayi;
      std::optional<std::int64_t> badge;
    };
    // A sayi of 0 removes the badge, recorded as `nullopt`, instead of showing zero. 4294967295,
    // the largest 32-bit unsigned value, is still accepted as a count.
    const Row rows[] = {{7, 7}, {0, std::nullopt}, {4294967295u, 4294967295}};
    for (const Row& row : rows) {
      auto outcome = h.invoke_and_wait("main", "rozet", Json{{"sayi", row.sayi}});
      ASSERT_TRUE(outcome);
      EXPECT_TRUE(outcome->ok) << outcome->error();
      EXPECT_EQ(outcome->value, Json(nullptr));
      // `badge_history` records every set or removal in order, so `back()` is the effect of this
      // call alone.
      ASSERT_FALSE(h.backend().badge_history().empty());
      EXPECT_EQ(h.backend().badge_history().back(), row.badge) << row.sayi;
    }
  });
}

TEST(Rozet, ArgumentErrorsNameTheCommandAndKeyAndLeaveTheBadge) {
  play([](Harness& h) {
    ASSERT_TRUE(h.invoke_and_wait("main", "rozet", Json{{"sayi", 7}}));
    // Refused values: a negative, 4294967296 (one past the 32-bit range), a fraction, a string,
    // null, an array, and 1e3, which is whole but stored as a floating JSON number.
    const Json rows[] = {-1, 4294967296ull, 3.5, "7", nullptr, Json::array({7}), 1e3};
    for (const Json& sayi : rows) {
      auto outcome = h.invoke_and_wait("main", "rozet", Json{{"sayi", sayi}});
      ASSERT_TRUE(outcome);
      EXPECT_FALSE(outcome->ok) << sayi;
      // Each argument error must name both the command and the key, so a page can tell which call
      // and which argument failed.
      EXPECT_NE(outcome->error().find("rozet"), std::string::npos) << outcome->error();
      EXPECT_NE(outcome->error().find("sayi"), std::string::npos) << outcome->error();
    }
    auto missing = h.invoke_and_wait("main", "rozet", Json::object());
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->ok);
    // The history still holds only the first 7. No refused call, including the one with the key
    // missing, touched the badge.
    EXPECT_EQ(h.backend().badge_history(), (std::vector<std::optional<std::int64_t>>{7}));
  });
}

TEST(Hedef, HandsThePendingTargetOnce) {
  play([](Harness& h) {
    {
      // The inner block releases the lock on `hedef.mutex` before the command runs and reads the
      // same state.
      auto& hedef = h.app().state<Hedef>();
      std::lock_guard lock(hedef.mutex);
      // The quotes inside the query check that the target comes back as a JSON string value and is
      // not spliced into JSON text.
      hedef.target = panel("/gorevler?a=\"b\"");
    }
    auto first = h.invoke_and_wait("main", "hedef");
    auto second = h.invoke_and_wait("main", "hedef");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->value, Json(panel("/gorevler?a=\"b\"")));
    EXPECT_TRUE(first->value.is_string());
    // The first call takes the target and clears it. The second finds nothing and replies null,
    // yet still succeeds.
    EXPECT_EQ(second->value, Json(nullptr));
    EXPECT_TRUE(second->ok);
  });
}

TEST(Bildir, ShowsTitleAndBodyWithinTheirLimits) {
  play([](Harness& h) {
    struct Row {
      std::string baslik, metin;
      std::string title;
      std::optional<std::string> body;
    };
    const std::string emoji = "\U0001F514";  // outside the BMP
    // Titles are cut to 120 characters and bodies to 300, counted as scalar values. 121 copies of
    // a one-byte, two-byte or four-byte character all cut to 120. 299 emoji plus "ab" is 301
    // characters, so the cut keeps the emoji and "a". An empty body becomes `nullopt`, while an
    // empty title is kept as it is.
    const Row rows[] = {
        {"Yeni görev", "Görev atandı", "Yeni görev", "Görev atandı"},
        {repeat("a", 121), "x", repeat("a", 120), "x"},
        {repeat("ğ", 121), "x", repeat("ğ", 120), "x"},
        {repeat(emoji, 121), "x", repeat(emoji, 120), "x"},
        {"t", repeat("ş", 300), "t", repeat("ş", 300)},
        {"t", repeat("ş", 301), "t", repeat("ş", 300)},
        {"t", repeat(emoji, 299) + "ab", "t", repeat(emoji, 299) + "a"},
        {"t", "", "t", std::nullopt},
        {"", "metin", "", "metin"},
    };
    for (const Row& row : rows) {
      // The count taken before the call lets the check require exactly one new notification per
      // call.
      auto before = h.backend().notifications().size();
      auto outcome =
          h.invoke_and_wait("main", "bildir", Json{{"baslik", row.baslik}, {"metin", row.metin}});
      ASSERT_TRUE(outcome);
      EXPECT_TRUE(outcome->ok) << outcome->error();
      EXPECT_EQ(outcome->value, Json(nullptr));
      auto shown = h.backend().notifications();
      ASSERT_EQ(shown.size(), before + 1);
      EXPECT_EQ(shown.back().title, row.title);
      EXPECT_EQ(shown.back().body, row.body);
    }
  });
}

TEST(Bildir, ArgumentErrorsShowNothing) {
  play([](Harness& h) {
    // Each row lacks a usable string baslik or metin: the value is missing, null, a number, an
    // array, or both keys are absent.
    const Json rows[] = {
        Json{{"baslik", "t"}},
        Json{{"baslik", "t"}, {"metin", nullptr}},
        Json{{"baslik", "t"}, {"metin", 5}},
        Json{{"metin", "m"}},
        Json{{"baslik", nullptr}, {"metin", "m"}},
        Json{{"baslik", Json::array()}, {"metin", "m"}},
        Json::object(),
    };
    for (const Json& args : rows) {
      auto outcome = h.invoke_and_wait("main", "bildir", args);
      ASSERT_TRUE(outcome);
      EXPECT_FALSE(outcome->ok) << args;
      EXPECT_NE(outcome->error().find("bildir"), std::string::npos) << outcome->error();
    }
    // The title is read first: with both wrong, its error is the one replied.
    auto both = h.invoke_and_wait("main", "bildir", Json::object());
    EXPECT_NE(both->error().find("baslik"), std::string::npos) << both->error();
    // With the title present and only metin missing, the error names metin instead.
    auto body = h.invoke_and_wait("main", "bildir", Json{{"baslik", "t"}});
    EXPECT_NE(body->error().find("metin"), std::string::npos) << body->error();
    // None of the refused calls, in the loop or after it, added a notification.
    EXPECT_TRUE(h.backend().notifications().empty());
  });
}

TEST(Magaza, RepliesFalseWhateverTheArguments) {
  play([](Harness& h) {
    // magaza returns false whatever it is given, including an argument that shares its own name.
    for (const Json& args : {Json::object(), Json{{"magaza", true}}, Json{{"x", nullptr}}}) {
      auto outcome = h.invoke_and_wait("main", "magaza", args);
      ASSERT_TRUE(outcome);
      EXPECT_TRUE(outcome->ok);
      EXPECT_EQ(outcome->value, Json(false));
    }
  });
}

TEST(Pencere, OpensPanelPagesOnly) {
  play([](Harness& h) {
    struct Row {
      std::string url;
      std::string error;  // empty: opens
    };
    // There are two error texts. The first covers input that does not parse as an absolute URL
    // with a host: a relative path, an empty string or a bare scheme. The second covers URLs that
    // parse but are not https on exactly the panel host: plain http, another host, a host that
    // only starts with the panel's name, and a javascript URL.
    const Row rows[] = {
        {"gorevler", "Geçersiz adres"},
        {"/gorevler", "Geçersiz adres"},
        {"https://", "Geçersiz adres"},
        {"", "Geçersiz adres"},
        {"http://" + host() + "/gorevler", "Yalnızca panel sayfaları açılabilir"},
        {"https://baska.korvanta.test/gorevler", "Yalnızca panel sayfaları açılabilir"},
        {"https://" + host() + ".evil.test/", "Yalnızca panel sayfaları açılabilir"},
        {"javascript:alert(1)", "Yalnızca panel sayfaları açılabilir"},
    };
    for (const Row& row : rows) {
      auto before = h.backend().labels().size();
      auto outcome = h.invoke_and_wait("main", "pencere", Json{{"url", row.url}});
      ASSERT_TRUE(outcome) << row.url;
      EXPECT_FALSE(outcome->ok);
      EXPECT_EQ(outcome->error(), row.error) << row.url;
      // `new_labels` lists the window labels added since the count taken before the call. Empty
      // means no window was created.
      EXPECT_TRUE(new_labels(h, before).empty()) << row.url;
    }
  });
}

TEST(Pencere, OpensANumberedWindowOnTheNormalisedUrl) {
  play([](Harness& h) {
    struct Row {
      std::string url, opened;
    };
    // The opened URL is normalised. The scheme and host are lowercased, the default port 443 is
    // dropped, and "a/.." is resolved out of the path, while the query and fragment are kept.
    const Row rows[] = {
        {panel("/gorevler"), panel("/gorevler")},
        {"HTTPS://" + host() + "/takvim?hafta=2#x", panel("/takvim?hafta=2#x")},
        {"https://PANEL.KORVANTA.TEST:443/a/../mesajlar", panel("/mesajlar")},
    };
    for (const Row& row : rows) {
      auto before = h.backend().labels().size();
      auto outcome = h.invoke_and_wait("main", "pencere", Json{{"url", row.url}});
      ASSERT_TRUE(outcome);
      EXPECT_TRUE(outcome->ok) << outcome->error();
      EXPECT_EQ(outcome->value, Json(nullptr));
      auto opened = new_labels(h, before);
      ASSERT_EQ(opened.size(), 1u) << row.url;
      // New windows get labels beginning with "p-", the same kind of label the access tests use
      // for windows other than main.
      EXPECT_TRUE(opened[0].starts_with("p-")) << opened[0];
      EXPECT_EQ(record(h, opened[0]).url, row.opened);
      // The window is created visible.
      EXPECT_TRUE(record(h, opened[0]).visible);
    }
  });
}

TEST(Pencere, ArgumentErrorAndBuildFailureAreReplied) {
  play([](Harness& h) {
    auto missing = h.invoke_and_wait("main", "pencere", Json::object());
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->ok);
    EXPECT_NE(missing->error().find("url"), std::string::npos);

    // From here on, every window creation fails with the given message.
    h.backend().fail_window_creation("no display");
    auto before = h.backend().labels().size();
    auto failed = h.invoke_and_wait("main", "pencere", Json{{"url", panel("/gorevler")}});
    ASSERT_TRUE(failed);
    EXPECT_FALSE(failed->ok);
    // The backend's failure message is passed through in the reply text.
    EXPECT_NE(failed->error().find("no display"), std::string::npos) << failed->error();
    EXPECT_TRUE(new_labels(h, before).empty());
  });
}

TEST(Tarayici, OpensOnlyTheFourSchemes) {
  play([](Harness& h) {
    struct Row {
      std::string url;
      std::optional<std::string> opened;
    };
    // Only http, https, mailto and tel URLs reach the system opener, and they arrive unchanged.
    // Any other scheme, text that is not a URL, and an empty string are ignored.
    const Row rows[] = {
        {"https://example.test/a?b#c", "https://example.test/a?b#c"},
        {"http://example.test/", "http://example.test/"},
        {"mailto:destek@korvanta.test", "mailto:destek@korvanta.test"},
        {"tel:+905551112233", "tel:+905551112233"},
        {"javascript:alert(1)", std::nullopt},
        {"file:///etc/passwd", std::nullopt},
        {"korvanta://gorevler", std::nullopt},
        {"not a url", std::nullopt},
        {"", std::nullopt},
    };
    for (const Row& row : rows) {
      auto before = h.backend().opened_urls();
      auto outcome = h.invoke_and_wait("main", "tarayici", Json{{"url", row.url}});
      ASSERT_TRUE(outcome);
      // Ignored URLs still reply ok with null, so the reply does not reveal whether anything was
      // opened.
      EXPECT_TRUE(outcome->ok) << outcome->error();
      EXPECT_EQ(outcome->value, Json(nullptr));
      auto after = h.backend().opened_urls();
      if (row.opened) {
        ASSERT_EQ(after.size(), before.size() + 1) << row.url;
        EXPECT_EQ(after.back(), *row.opened);
      } else {
        // Comparing the whole list, not only its size, shows nothing was opened or altered.
        EXPECT_EQ(after, before) << row.url;
      }
    }
    // A non-string url is the only failure here, and its error names the command.
    auto missing = h.invoke_and_wait("main", "tarayici", Json{{"url", 5}});
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->ok);
    EXPECT_NE(missing->error().find("tarayici"), std::string::npos);
  });
}

TEST(Commands, PanelPagesMayCallThemToo) {
  play([](Harness& h) {
    // With main showing a panel path, magaza still passes the shell's check and replies false.
    main_on_panel(h, "/gorevler");
    auto outcome = h.invoke_and_wait("main", "magaza");
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->ok) << outcome->error();
    EXPECT_EQ(outcome->value, Json(false));
  });
}

}  // namespace
}  // namespace korvanta::test
