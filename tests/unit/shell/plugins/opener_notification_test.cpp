// The opener and notification plug-ins, and the command lists every plug-in publishes.
#include <gtest/gtest.h>

#include "shell/plugins/deep_link.hpp"
#include "shell/plugins/notification.hpp"
#include "shell/plugins/opener.hpp"
#include "shell/plugins/single_instance.hpp"
#include "shell/plugins/window_state.hpp"
#include "support.hpp"

namespace shell::plugins {
namespace {

// Forms each plug-in's listed commands as plugin:name|command. The fixture allows all of them, and
// the coverage test calls each one.
std::vector<std::string> all_commands() {
  std::vector<std::string> out;
  const auto add = [&](std::string_view plugin, std::span<const std::string_view> commands) {
    for (auto command : commands) {
      out.push_back("plugin:" + std::string(plugin) + "|" + std::string(command));
    }
  };
  add(DeepLink::kName, DeepLink::commands());
  add(WindowState::kName, WindowState::commands());
  add(Opener::kName, Opener::commands());
  add(Notifications::kName, Notifications::commands());
  add(SingleInstance::kName, SingleInstance::commands());
  return out;
}

class PagePlugins : public ::testing::Test {
 protected:
  // XDG_STATE_HOME is pointed at a per-test temporary folder before the app is built, so anything
  // written under the state directory lands there.
  void SetUp() override {
    ::setenv("XDG_STATE_HOME", temp_.path().c_str(), 1);
    // SingleInstance is not loaded; its command list is empty, so it adds nothing to all_commands
    // either.
    std::vector<std::unique_ptr<Plugin>> plugins;
    plugins.push_back(std::make_unique<DeepLink>());
    plugins.push_back(std::make_unique<WindowState>());
    plugins.push_back(std::make_unique<Opener>());
    plugins.push_back(std::make_unique<Notifications>());
    auto commands = all_commands();
    // An allowed name that the opener does not implement, used to check the not-found reply.
    commands.push_back("plugin:opener|nonsense");
    app_ = plugin_test::build(plugin_test::context("com.test.pages", Json::object(), commands),
                              std::move(plugins));
    ASSERT_TRUE(app_.app);
    ASSERT_TRUE(
        app_.handle().window_builder("main", WindowUrl::app("index.html")).build().has_value());
  }

  // Invokes a command from the main window and waits, using a fresh harness per call. Callers
  // assert that an outcome came back before reading it.
  std::optional<headless::InvokeOutcome> call(const std::string& command,
                                              Json args = Json::object()) {
    auto harness = app_.harness();
    return harness.invoke_and_wait("main", command, std::move(args));
  }

  // Declared before app_, so the folder is destroyed after the app.
  plugin_test::TempDir temp_;
  plugin_test::HeadlessApp app_;
};

TEST_F(PagePlugins, OpenerOpensOnlyWebMailAndPhoneUrls) {
  struct Case {
    std::string url;
    bool opened;
  };
  // From a page, only http, https, mailto and tel URLs are opened, whatever the scheme's case.
  // file, javascript, the app's own deep-link scheme, ftp, unparsable text and the empty string
  // are refused.
  const Case cases[] = {
      {"https://korvanta.com.tr/", true},
      {"http://example.test/a?b", true},
      {"mailto:destek@korvanta.com.tr", true},
      {"tel:+905551112233", true},
      {"HTTPS://EXAMPLE.TEST/", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"korvanta://gorevler", false},
      {"ftp://example.test/", false},
      {"not a url", false},
      {"", false},
  };
  for (const auto& c : cases) {
    // Comparing the opened count before and after shows that a refused URL never reaches the
    // backend.
    const auto before = app_.backend->opened_urls().size();
    auto outcome = call("plugin:opener|open_url", Json{{"url", c.url}});
    ASSERT_TRUE(outcome) << c.url;
    EXPECT_EQ(outcome->ok, c.opened) << c.url << ": " << outcome->error();
    EXPECT_EQ(app_.backend->opened_urls().size(), before + (c.opened ? 1 : 0)) << c.url;
  }
  // A call without a url argument fails instead of opening anything.
  auto missing = call("plugin:opener|open_url");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->ok);
}

TEST_F(PagePlugins, OpenerApiOpensWhatTheAppAsks) {
  // Called from native code, open_url opens even a file URL, which the page command refuses.
  auto* opener = app_.handle().plugin<Opener>();
  ASSERT_NE(opener, nullptr);
  EXPECT_TRUE(opener->open_url("file:///tmp/x").has_value());
  EXPECT_EQ(app_.backend->opened_urls().back(), "file:///tmp/x");
}

TEST_F(PagePlugins, NotificationsAreHandedToTheSystem) {
  auto* notifications = app_.handle().plugin<Notifications>();
  ASSERT_NE(notifications, nullptr);
  EXPECT_TRUE(notifications->show("İndirme tamamlandı", "rapor.pdf").has_value());
  EXPECT_TRUE(notifications->show("Başlık", std::nullopt).has_value());

  auto with_body = call("plugin:notification|notify", Json{{"title", "t"}, {"body", "b"}});
  ASSERT_TRUE(with_body && with_body->ok);
  // A JSON null body is accepted and recorded as no body.
  auto without_body = call("plugin:notification|notify", Json{{"title", "u"}, {"body", nullptr}});
  ASSERT_TRUE(without_body && without_body->ok);
  // Without a title the command fails.
  auto no_title = call("plugin:notification|notify", Json{{"body", "b"}});
  ASSERT_TRUE(no_title);
  EXPECT_FALSE(no_title->ok);

  // The backend keeps notifications in order: two from the direct calls, then two from the page.
  // The failed call without a title adds none.
  const auto shown = app_.backend->notifications();
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_EQ(shown[0].title, "İndirme tamamlandı");
  EXPECT_EQ(shown[0].body, "rapor.pdf");
  EXPECT_EQ(shown[1].body, std::nullopt);
  EXPECT_EQ(shown[2].title, "t");
  EXPECT_EQ(shown[2].body, "b");
  EXPECT_EQ(shown[3].body, std::nullopt);

  // Permission is answered with the string granted, and the check answers true.
  auto permission = call("plugin:notification|request_permission");
  ASSERT_TRUE(permission && permission->ok);
  EXPECT_EQ(permission->value, "granted");
  auto granted = call("plugin:notification|is_permission_granted");
  ASSERT_TRUE(granted && granted->ok);
  EXPECT_EQ(granted->value, true);
}

TEST_F(PagePlugins, EveryListedCommandIsHandled) {
  for (const auto& command : all_commands()) {
    Json args = Json::object();
    // Required arguments are supplied so a command can run. Only the not-found reply is checked;
    // whether the command succeeds is not.
    if (command.ends_with("|open_url")) args["url"] = "https://example.test/";
    if (command.ends_with("|notify")) args["title"] = "t";
    auto outcome = call(command, args);
    ASSERT_TRUE(outcome) << command;
    // Any outcome other than the not-found text counts as handled, errors included.
    EXPECT_NE(outcome->error(), not_found_text(command)) << command;
  }
  const std::string unknown = "plugin:opener|nonsense";
  auto outcome = call(unknown);
  ASSERT_TRUE(outcome);
  // A listed name with no handler gets exactly the not-found text.
  EXPECT_EQ(outcome->error(), not_found_text(unknown));
}

TEST(PageScripts, EachPagePluginBringsOne) {
  // Each page script is checked for one name it must contain. SingleInstance brings neither a
  // script nor commands.
  EXPECT_NE(DeepLink::page_script().find("deepLink"), std::string_view::npos);
  EXPECT_NE(WindowState::page_script().find("windowState"), std::string_view::npos);
  EXPECT_NE(Opener::page_script().find("openUrl"), std::string_view::npos);
  EXPECT_NE(Notifications::page_script().find("plugin:notification|notify"),
            std::string_view::npos);
  EXPECT_TRUE(SingleInstance::page_script().empty());
  EXPECT_TRUE(SingleInstance::commands().empty());
}

}  // namespace
}  // namespace shell::plugins
