// Deep links: the launch filter, the event payload and the current links on the headless backend.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "shell/plugins/deep_link.hpp"
#include "support.hpp"

namespace shell::plugins {
namespace {

using namespace std::chrono_literals;

// Turns an optional list of URLs into their hrefs. An absent list and an empty list both give an
// empty vector, so tests that must tell them apart call has_value directly.
std::vector<std::string> hrefs(const std::optional<std::vector<web::Url>>& urls) {
  std::vector<std::string> out;
  if (urls) {
    for (const auto& url : *urls) out.push_back(url.href());
  }
  return out;
}

// A literal that fails to parse is reported with its text.
web::Url url(std::string_view text) {
  auto parsed = web::Url::parse(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return *parsed;
}

// Wraps a scheme list in the plug-in config shape deep-link, then desktop, then schemes.
Json schemes(std::vector<std::string> list) {
  return Json{{"deep-link", {{"desktop", {{"schemes", list}}}}}};
}

// Pairs the headless app with its DeepLink plug-in. The pointer stays null when the build failed,
// and each test asserts on it before use.
struct App {
  plugin_test::HeadlessApp app;
  DeepLink* deep_link = nullptr;
};

// Builds an app whose only plug-in is DeepLink, with the given plug-in config and the page
// commands to allow. By default the config lists the one scheme these tests use.
App build(Json plugins = schemes({"korvanta"}), std::vector<std::string> commands = {}) {
  std::vector<std::unique_ptr<Plugin>> list;
  list.push_back(std::make_unique<DeepLink>());
  App out{
      plugin_test::build(plugin_test::context("com.test.deeplink", std::move(plugins), commands),
                         std::move(list)),
      nullptr};
  // The plug-in is looked up only when an app was built.
  if (out.app.app) out.deep_link = out.app.handle().plugin<DeepLink>();
  return out;
}

struct PayloadCase {
  const char* what;
  std::vector<std::string> texts;
  std::string payload;
};

TEST(DeepLinkPayload, IsACompactArrayOfStringLiterals) {
  const PayloadCase cases[] = {
      {"none", {}, "[]"},
      {"one", {"korvanta://a"}, R"(["korvanta://a"])"},
      {"two, no blanks", {"korvanta://a", "korvanta://b"}, R"(["korvanta://a","korvanta://b"])"},
      {"slash kept", {"korvanta://x/y/z"}, R"(["korvanta://x/y/z"])"},
      {"quote and backslash", {"a\"b\\c"}, R"(["a\"b\\c"])"},
      {"short escapes", {"\b\t\n\f\r"}, R"(["\b\t\n\f\r"])"},
      {"other controls as lower-case \\u00xx",
       {std::string("\x00\x01\x1f\x0b", 4)},
       R"(["\u0000\u0001\u001f\u000b"])"},
      {"DEL unchanged", {"a\x7f"}, "[\"a\x7f\"]"},
      {"non-ASCII unchanged", {"korvanta://g\xC3\xB6rev"}, "[\"korvanta://g\xC3\xB6rev\"]"},
  };
  for (const auto& c : cases) EXPECT_EQ(DeepLink::payload(c.texts), c.payload) << c.what;
}

TEST(DeepLinkPayload, UsesTheHrefs) {
  // The payload is built from href, which the parser normalises: the upper-case scheme comes back
  // lower-case while the host keeps its case. The opaque URL keeps its quote and backslash, and
  // the payload then escapes them.
  const std::vector<web::Url> urls = {url("KORVANTA://Panel/gorevler?a=1#b"),
                                      url("korvanta:a\"b\\c")};
  EXPECT_EQ(DeepLink::payload(urls), R"(["korvanta://Panel/gorevler?a=1#b","korvanta:a\"b\\c"])");
}

TEST(DeepLink, FiltersArgumentsBySchemeSkippingTheProgram) {
  // The configured scheme is mixed-case, yet it matches both lower- and upper-case arguments, so
  // scheme matching ignores case.
  auto built = build(schemes({"Korvanta", "other"}));
  ASSERT_NE(built.deep_link, nullptr);
  // The first argument is taken as the program and is skipped even though it looks like a link.
  // After it, only URLs that parse and whose scheme is listed pass, opaque ones included. https,
  // plain text, a flag and a scheme that merely starts with a listed one are dropped.
  const std::vector<std::string> args = {
      "korvanta://program-path-is-skipped",
      "korvanta://a",
      "KORVANTA://B",
      "https://panel.example/x",
      "not a url",
      "korvanta:opaque",
      "other://c",
      "--flag",
      "korvanta-x://d",
  };
  EXPECT_EQ(
      hrefs(built.deep_link->links_in(args)),
      (std::vector<std::string>{"korvanta://a", "korvanta://B", "korvanta:opaque", "other://c"}));
  // An empty argument list simply gives no links.
  EXPECT_TRUE(built.deep_link->links_in(std::vector<std::string>{}).empty());
}

TEST(DeepLink, WithoutSchemesNothingIsALink) {
  // With no deep-link section there are no schemes, so even an argument with the usual scheme is
  // not a link.
  auto built = build(Json::object());
  ASSERT_NE(built.deep_link, nullptr);
  EXPECT_TRUE(built.deep_link->links_in(std::vector<std::string>{"p", "korvanta://a"}).empty());
}

TEST(DeepLink, RefusesAMalformedConfiguration) {
  // Each config has the wrong type at one level: a number for the plug-in section, a string for
  // desktop, a string instead of a scheme list, and a number inside the list. Any of these must
  // make the app build fail.
  for (const Json& config : {Json{{"deep-link", 3}}, Json{{"deep-link", {{"desktop", "x"}}}},
                             Json{{"deep-link", {{"desktop", {{"schemes", "korvanta"}}}}}},
                             Json{{"deep-link", {{"desktop", {{"schemes", {1}}}}}}}}) {
    shell::Builder builder(std::make_unique<headless::HeadlessBackend>());
    builder.plugin(std::make_unique<DeepLink>());
    EXPECT_FALSE(builder.build(plugin_test::context("com.test.deeplink", config)).has_value())
        << config.dump();
  }
}

TEST(DeepLink, NoCurrentLinksUntilAReport) {
  // This test program is started without deep links.
  auto built = build();
  ASSERT_NE(built.deep_link, nullptr);
  // current() stays nullopt until a report; this is distinct from an empty list.
  EXPECT_FALSE(built.deep_link->current().has_value());
}

TEST(DeepLink, ReportEmitsThenKeepsTheList) {
  auto built = build();
  ASSERT_NE(built.deep_link, nullptr);
  std::vector<std::string> payloads;
  std::vector<std::string> current_during_event;
  // The listener records the payload and also what current() returned while the event was going
  // out.
  built.app.handle().listen(std::string(DeepLink::kEvent), [&](std::string_view payload) {
    payloads.emplace_back(payload);
    current_during_event = hrefs(built.deep_link->current());
  });

  built.deep_link->report({url("korvanta://a"), url("korvanta://b")});
  EXPECT_EQ(payloads, (std::vector<std::string>{R"(["korvanta://a","korvanta://b"])"}));
  EXPECT_TRUE(current_during_event.empty());  // the event goes out before the list is kept
  EXPECT_EQ(hrefs(built.deep_link->current()),
            (std::vector<std::string>{"korvanta://a", "korvanta://b"}));

  // A later list replaces the earlier one; an empty list still counts as a list.
  built.deep_link->report({});
  // An empty report still emits the empty array, and current() becomes an engaged empty list
  // rather than going back to nullopt.
  EXPECT_EQ(payloads.back(), "[]");
  ASSERT_TRUE(built.deep_link->current().has_value());
  EXPECT_TRUE(built.deep_link->current()->empty());
}

TEST(DeepLink, ReportFromAnotherThreadRunsOnTheMainThread) {
  auto built = build();
  ASSERT_NE(built.deep_link, nullptr);
  auto harness = built.app.harness();
  // Atomics, since the report is made on a second thread.
  std::atomic<bool> on_main = false;
  std::atomic<int> events = 0;
  built.app.handle().listen(std::string(DeepLink::kEvent), [&](std::string_view) {
    on_main = built.app.handle().on_main_thread();
    ++events;
  });
  // Joining before any pumping shows that report, called off the main thread, posts its work and
  // returns without waiting.
  std::thread([&] { built.deep_link->report({url("korvanta://x")}); }).join();
  EXPECT_EQ(events, 0);  // posted, not run on the caller's thread
  // The event fires only once the harness pumps the main thread's queue.
  EXPECT_TRUE(harness.pump_until([&] { return events == 1; }));
  EXPECT_TRUE(on_main);
  // The posted work also stores the list that current() returns.
  EXPECT_EQ(hrefs(built.deep_link->current()), (std::vector<std::string>{"korvanta://x"}));
}

TEST(DeepLink, ReportArgsWaitsForTheEventOffTheMainThread) {
  auto built = build();
  ASSERT_NE(built.deep_link, nullptr);
  auto harness = built.app.harness();
  std::vector<std::string> payloads;
  built.app.handle().listen(std::string(DeepLink::kEvent),
                            [&](std::string_view payload) { payloads.emplace_back(payload); });
  std::atomic<bool> returned = false;
  // Unlike report, report_args blocks its caller until the event has been emitted on the main
  // thread.
  std::thread worker([&] {
    built.deep_link->report_args(
        std::vector<std::string>{"/usr/bin/korvanta", "--x", "korvanta://a", "korvanta://b"});
    returned = true;
  });
  // The pause gives the worker time to reach its wait. returned still being false then shows the
  // worker is blocked, not just slow.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(returned);  // nothing pumped yet: the emission has not happened
  // Pumping runs the posted emission, which releases the worker.
  EXPECT_TRUE(harness.pump_until([&] { return returned.load(); }));
  worker.join();
  EXPECT_EQ(payloads, (std::vector<std::string>{R"(["korvanta://a","korvanta://b"])"}));
}

TEST(DeepLink, ReportArgsWithoutLinksReportsNothing) {
  auto built = build();
  ASSERT_NE(built.deep_link, nullptr);
  int events = 0;
  built.app.handle().listen(std::string(DeepLink::kEvent), [&](std::string_view) { ++events; });
  // Only the program argument and a flag means nothing to report, and an empty list behaves the
  // same: no event, and current() stays absent.
  built.deep_link->report_args(std::vector<std::string>{"korvanta://argv0-only", "--x"});
  built.deep_link->report_args(std::vector<std::string>{});
  EXPECT_EQ(events, 0);
  EXPECT_FALSE(built.deep_link->current().has_value());
}

TEST(DeepLink, GetCurrentCommandAnswersNullThenTheList) {
  // The get_current command is put in the context's command list so the page can call it.
  auto built = build(schemes({"korvanta"}), {"plugin:deep-link|get_current"});
  ASSERT_NE(built.deep_link, nullptr);
  auto handle = built.app.handle();
  // invoke_and_wait targets a window label, so a window labelled main is built first.
  ASSERT_TRUE(handle.window_builder("main", WindowUrl::app("index.html")).build().has_value());
  auto harness = built.app.harness();

  auto before = harness.invoke_and_wait("main", "plugin:deep-link|get_current");
  ASSERT_TRUE(before && before->ok) << (before ? before->error() : "no answer");
  // Before any report the command answers JSON null, matching current()'s nullopt.
  EXPECT_TRUE(before->value.is_null());

  built.deep_link->report({url("korvanta://a")});
  auto after = harness.invoke_and_wait("main", "plugin:deep-link|get_current");
  ASSERT_TRUE(after && after->ok);
  // After a report it answers the array of hrefs.
  EXPECT_EQ(after->value, Json::array({"korvanta://a"}));
}

}  // namespace
}  // namespace shell::plugins
