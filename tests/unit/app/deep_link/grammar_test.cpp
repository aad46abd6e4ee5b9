// The deep-link grammar, case by case.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "korvanta.hpp"

namespace korvanta {
namespace {

// Every accepted link is checked by its whole href against this origin plus the row's path, so any
// change to the host or scheme the grammar builds on fails every accepted row at once.
constexpr const char* kBase = "https://panel.korvanta.test";

struct Case {
  std::string link;
  std::optional<std::string> panel;  // after the base URL; nothing: refused
};

// The scheme matches in any case while the path keeps its case. An empty path or a run of slashes
// maps to /panel. One slash at the end of the path or of the query is dropped, so
// "gorevler?id=42/" gives "/gorevler?id=42". A "/" inside the query is kept only when more text
// follows it: "?x=/?y" loses it. Non-ASCII in the query comes out percent-encoded, while non-ASCII
// in the path is refused.
const Case kCases[] = {
    {"korvanta://gorevler", "/gorevler"},
    {"KORVANTA://Gorevler", "/Gorevler"},
    {"Korvanta://panel", "/panel"},
    {"korvanta://", "/panel"},
    {"korvanta:////", "/panel"},
    {"korvanta:///takvim/", "/takvim"},
    {"korvanta://gorevler/?id=42", "/gorevler?id=42"},
    {"korvanta://gorevler?id=42/", "/gorevler?id=42"},
    {"korvanta://gorevler/?a=1/?b=2", "/gorevler?a=1/?b=2"},
    {"korvanta://gorevler?x=/?y", "/gorevler?x=?y"},
    {"korvanta://gorev-takvimi#hafta", "/gorev-takvimi#hafta"},
    {"korvanta://?sekme=2", "/?sekme=2"},
    {"korvanta://#ust", "/#ust"},
    {"korvanta://mesajlar/./5", "/mesajlar/5"},
    {"korvanta://gorevler?ara=\xC3\xA7"
     "ay",
     "/gorevler?ara=%C3%A7ay"},
    {"korvanta://panel/", "/panel"},
    {"korvanta://a_b.c-d/E9", "/a_b.c-d/E9"},
    {"korvanta://gorevler?q=a%20b&x=+", "/gorevler?q=a%20b&x=+"},
    // Refused.
    {"korvanta://gorevler/../bildirimler", std::nullopt},
    {"korvanta://surum..2", std::nullopt},
    {"korvanta://gorevler//5", std::nullopt},
    {"korvanta://g\xC3\xB6revler", std::nullopt},
    {"korvanta://gorevler%2F5", std::nullopt},
    {"korvanta://gorevler?yol=a\\b", std::nullopt},
    {"korvanta://gorevler?ara=it's", std::nullopt},
    {"korvanta://gorevler?ara=a b", std::nullopt},
    {"korvanta://gorevler#son\n", std::nullopt},
    {"korvanta://gorevler?x=\"", std::nullopt},
    {"korvanta://gorevler?x=<b>", std::nullopt},
    {"korvanta://gorevler?kim=a@b", std::nullopt},
    {"korvanta://gorevler?x=\x7f", std::nullopt},
    {"korvanta://gorevler?x=\xC2\x85", std::nullopt},                 // U+0085
    {"korvanta://gorevler?x=\xC2\xA0", std::nullopt},                 // U+00A0
    {"korvanta://gorevler?x=\xE2\x80\x8A", std::nullopt},             // U+200A
    {"korvanta://gorevler?x=\xE3\x80\x80", std::nullopt},             // U+3000
    {"korvanta://gorevler?x=\xE2\x80\x8B", "/gorevler?x=%E2%80%8B"},  // U+200B is no white space
    {"korvanta://gorevler?x=\xFF", std::nullopt},                     // not UTF-8
    {"korvanta://gorevler\t", std::nullopt},
    {"korvanta:gorevler", std::nullopt},
    {"korvanta:/gorevler", std::nullopt},
    {"https://x", std::nullopt},
    {"https://panel.korvanta.test/gorevler", std::nullopt},
    {"korvantax://gorevler", std::nullopt},
    {"korvanta:/", std::nullopt},
    {"korvanta//", std::nullopt},
    {"", std::nullopt},
};

TEST(DeepLinkGrammar, TurnsLinksIntoPanelUrlsOrRefusesThem) {
  for (const auto& c : kCases) {
    auto result = deep_link_to_panel_url(c.link);
    if (!c.panel) {
      // gtest evaluates the streamed message only when the expectation fails, which here means the
      // optional holds a value, so result->href() is never reached on an empty result.
      EXPECT_FALSE(result.has_value()) << c.link << " gave " << result->href();
    } else {
      // ASSERT ends the whole test at the first unexpected refusal, which keeps the dereference
      // below off empty optionals but skips the remaining cases.
      ASSERT_TRUE(result.has_value()) << c.link;
      EXPECT_EQ(result->href(), kBase + *c.panel) << c.link;
    }
  }
}

TEST(DeepLinkGrammar, RefusesEveryTextOfTenBytesOrLess) {
  const std::string link = "korvanta://";
  for (std::size_t n = 0; n <= 10; ++n) {
    EXPECT_FALSE(deep_link_to_panel_url(link.substr(0, n))) << n;
  }
  EXPECT_TRUE(deep_link_to_panel_url(link));
}

TEST(DeepLinkGrammar, LengthLimitIsTwoThousandBytes) {
  // Padding in the query keeps the link well formed at every length.
  auto link_of = [](std::size_t bytes) {
    // The prefix is 22 bytes (11 for the scheme and slashes, 8 for the path, 3 for "?q="), so
    // link_of(2000) appends 1978 'a's. A size below 22 would underflow the subtraction, so callers
    // pass at least 2000.
    std::string link = "korvanta://gorevler?q=";
    link.append(bytes - link.size(), 'a');
    return link;
  };
  auto at_limit = deep_link_to_panel_url(link_of(2000));
  ASSERT_TRUE(at_limit.has_value());
  // The query text is copied unchanged, so the panel URL ends with the same 1978 'a's.
  EXPECT_EQ(at_limit->href(), std::string(kBase) + "/gorevler?q=" + std::string(2000 - 22, 'a'));
  // The limit applies to the link's own bytes: one byte over is refused, as is a far longer link.
  EXPECT_FALSE(deep_link_to_panel_url(link_of(2001)));
  EXPECT_FALSE(deep_link_to_panel_url(link_of(50000)));
}

TEST(DeepLinkGrammar, NeverAddsATrailingSlash) {
  // Any number of trailing slashes is stripped, and none is ever added.
  for (const char* link : {"korvanta://panel", "korvanta://panel/", "korvanta://panel///"}) {
    auto result = deep_link_to_panel_url(link);
    ASSERT_TRUE(result.has_value()) << link;
    EXPECT_EQ(result->href(), std::string(kBase) + "/panel") << link;
  }
}

}  // namespace
}  // namespace korvanta
