// JSON string literals, deep-link payloads and the delivery script.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "deep_link/delivery.hpp"
#include "korvanta.hpp"
#include "settings.hpp"
#include "shell/json.hpp"

namespace {

TEST(JsonStringLiteral, EscapesAsJsonRequiresAndNothingMore) {
  struct Row {
    std::string text, expected;
  };
  const Row rows[] = {
      {"", R"("")"},
      {"https://h/gorevler", R"("https://h/gorevler")"},  // "/" stays
      {"a\"b", R"("a\"b")"},
      {"a\\b", R"("a\\b")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\0", 1), R"("\u0000")"},
      {"\x01\x0b\x0e\x1f", R"("\u0001\u000b\u000e\u001f")"},  // lower-case hex
      {"\x7f", "\"\x7f\""},                                   // DEL unchanged
      {"İş ğü \U0001F600", "\"İş ğü \U0001F600\""},           // non-ASCII unchanged
      {"</script>", R"("</script>")"},
      {"\x20", R"(" ")"},
  };
  // Each row is checked twice: against the exact literal, and by parsing it back with shell::Json,
  // which must return the original text.
  for (const Row& row : rows) {
    EXPECT_EQ(korvanta::json_string_literal(row.text), row.expected);
    // What a JSON reader makes of it is the text again.
    EXPECT_EQ(shell::Json::parse(korvanta::json_string_literal(row.text)).get<std::string>(),
              row.text);
  }
}

// A refused payload becomes the single marker "<ignored>". This keeps it distinct from an accepted
// empty array, which gives an empty vector.
std::vector<std::string> hrefs(std::string_view payload) {
  auto urls = korvanta::parse_deep_link_payload(payload);
  if (!urls) return {"<ignored>"};
  std::vector<std::string> out;
  for (const auto& url : *urls) out.push_back(url.href());
  return out;
}

// Only space, tab, CR and LF may surround tokens. One element that is not a string, or is a string
// that does not parse as a URL, rejects the whole payload. Accepted URLs come back in the parser's
// serialised form, for example with a lower-cased scheme.
TEST(DeepLinkPayload, AcceptsOnlyAnArrayOfUrlStrings) {
  using V = std::vector<std::string>;
  const V ignored{"<ignored>"};
  struct Row {
    std::string payload;
    V expected;
  };
  const Row rows[] = {
      {R"(["korvanta://gorevler"])", V{"korvanta://gorevler"}},
      {" \t\r\n[ \"korvanta://a\" ,\n\"korvanta://b\" ] \n", V{"korvanta://a", "korvanta://b"}},
      {"[]", V{}},
      {" [ ] ", V{}},
      {R"(["KORVANTA://Gorevler"])", V{"korvanta://Gorevler"}},  // the parser's form
      {R"("korvanta://gorevler")", ignored},                     // not an array
      {R"({"url":"korvanta://gorevler"})", ignored},
      {R"(["korvanta://a", 1])", ignored},  // one non-string spoils all
      {R"(["korvanta://a", null])", ignored},
      {R"(["korvanta://a", "not a url"])", ignored},  // one non-URL spoils all
      {R"(["korvanta://a"] x)", ignored},             // trailing garbage
      {R"(["korvanta://a"],)", ignored},
      {"[\"korvanta://a\"]\v", ignored},  // not JSON white space
      {"\xC2\xA0[\"korvanta://a\"]", ignored},
      {R"(["korvanta://a",])", ignored},
      {"", ignored},
      {"[\"korvanta://a\"] /* c */", ignored},
  };
  for (const Row& row : rows) EXPECT_EQ(hrefs(row.payload), row.expected) << row.payload;
}

// The script calls window.korvantaHedef when the page defines it. Otherwise it navigates, but only
// when location.hostname equals the configured host. The target is embedded as a JSON string
// literal, as the second call shows with its escaped quote, backslash and newline.
TEST(DeliveryScript, IsTheExactTemplate) {
  // The host is read from settings, so the expected text follows kHost.
  const std::string host(korvanta::settings::kHost);
  EXPECT_EQ(korvanta::delivery_script("https://" + host + "/takvim?hafta=2"),
            "(function(h){if(typeof window.korvantaHedef==='function')window.korvantaHedef(h);"
            "else if(location.hostname==='" +
                host + "')location.href=h;})(\"https://" + host + "/takvim?hafta=2\")");
  EXPECT_EQ(korvanta::delivery_script("a\"b\\c\n"),
            "(function(h){if(typeof window.korvantaHedef==='function')window.korvantaHedef(h);"
            "else if(location.hostname==='" +
                host + "')location.href=h;})(\"a\\\"b\\\\c\\n\")");
}

}  // namespace
