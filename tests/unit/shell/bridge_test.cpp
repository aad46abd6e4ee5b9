// The page-command bridge end to end: Core::invoke on the headless backend.
#include "shell/invoke.hpp"
#include "shell/plugin.hpp"
#include "test_support.hpp"

namespace shell::test {
namespace {

// A plug-in named "echo" that takes only the "say" command. Returning false for any other command
// leaves the call untaken, and the table then expects "command `plugin:echo|missing` not found".
// After answering, it returns true whether the answer was a reply or a refusal.
class EchoPlugin : public Plugin {
 public:
  std::string_view name() const override { return "echo"; }
  bool handle_command(std::string_view command, Invoke& call) override {
    if (command != "say") return false;
    // arg yields a result. Its error message becomes the refusal text unchanged, so a numeric text
    // is refused with "invalid args `text` for command `plugin:echo|say`: expected a string".
    auto text = call.arg<std::string>("text");
    if (!text) {
      call.reply.reject(text.error().message);
    } else {
      call.reply.resolve(Json("echo: " + *text));
    }
    return true;
  }
};

// The application's invoke handler. It returns true for each command it takes, even when it
// refuses it. It returns false for everything else, which is why the granted command "unhandled"
// ends as "not found" rather than as "not allowed".
bool app_commands(Invoke call) {
  if (call.command == "rozet") {
    auto count = call.arg<std::uint32_t>("sayi");
    if (!count) {
      call.reply.reject(count.error().message);
    } else {
      call.reply.resolve(Json(*count));
    }
    return true;
  }
  if (call.command == "later") {
    // Answered from the runtime, as long-running commands are.
    call.app.spawn([reply = call.reply] { reply.resolve(Json("done")); });
    return true;
  }
  if (call.command == "where") {
    // Window label, a slash, then the web view label. From the "p-1" window the table expects
    // "p-1/p-1".
    call.reply.resolve(Json(call.window.label() + "/" + call.webview_label));
    return true;
  }
  // The table expects this call to fail with no_reply_text(), the refusal that a Reply sends when
  // it is dropped without an answer.
  if (call.command == "silent") return true;  // takes the call and never answers
  return false;
}

// Builds one application with the echo plug-in and app_commands. It attaches the headless harness
// to it and then opens "main" on the start page and "p-1" on the panel page. The harness is
// emplaced from the app's handle, so it can exist only after the build succeeds.
class Bridge : public ::testing::Test {
 protected:
  void SetUp() override {
    Builder builder;
    builder.plugin(std::make_unique<EchoPlugin>()).invoke_handler(app_commands);
    // The commands listed here are the ones granted to the pages. "bosta" and
    // "plugin:opener|open_url" are left out, so the table expects "not allowed on this page" for
    // both. Several listed commands have no handler and end as "not found".
    auto built = builder.build(app_context(
        {"rozet", "later", "where", "silent", "unhandled", "plugin:app|version", "plugin:app|name",
         "plugin:echo|say", "plugin:echo|missing", "plugin:nobody|thing"}));
    ASSERT_TRUE(built.has_value());
    // The optionals let SetUp construct the app from the build result, and the harness only once
    // the app exists.
    app_.emplace(std::move(*built));
    harness_.emplace(app_->handle());
    ASSERT_TRUE(app_->handle().window_builder("main", start_page()).build());
    ASSERT_TRUE(app_->handle().window_builder("p-1", panel_page("/home?x=1#top")).build());
  }

  // app_ is declared before harness_, so harness_ is destroyed first and the app outlives it.
  std::optional<App> app_;
  std::optional<headless::Harness> harness_;
};

// One row of the dispatch table, with the expected outcome of invoking command with args from
// window.
struct BridgeCase {
  const char* name;
  const char* window;
  std::optional<std::string> page;  // default: the window's current page
  const char* command;
  const char* args;
  bool ok;
  Json answer;  // the reply, or the refusal text
};

// Each row is invoked and awaited in turn on the same application. Earlier rows can therefore
// affect later ones only through state the app keeps.
TEST_F(Bridge, AnswersRefusesAndDispatches) {
  const BridgeCase cases[] = {
      {"start page calls an app command", "main", std::nullopt, "rozet", R"({"sayi": 3})", true,
       Json(3)},
      {"panel page calls it", "p-1", std::nullopt, "rozet", R"({"sayi": 4})", true, Json(4)},
      {"panel over http is refused", "p-1", "http://panel.example.test/", "rozet", R"({"sayi": 4})",
       false, Json("command `rozet` not allowed on this page")},
      {"another host is refused", "main", "https://evil.example.test/", "rozet", R"({"sayi": 1})",
       false, Json("command `rozet` not allowed on this page")},
      {"an unparsable page address is refused", "main", "not a url", "rozet", R"({"sayi": 1})",
       false, Json("command `rozet` not allowed on this page")},
      {"a command no grant names", "main", std::nullopt, "bosta", "{}", false,
       Json("command `bosta` not allowed on this page")},
      {"granted but unhandled", "main", std::nullopt, "unhandled", "{}", false,
       Json("command `unhandled` not found")},
      {"mistyped argument", "main", std::nullopt, "rozet", R"({"sayi": "7"})", false,
       Json("invalid args `sayi` for command `rozet`: expected an unsigned 32-bit integer")},
      {"the version query", "main", std::nullopt, "plugin:app|version", "{}", true, Json("2.5.0")},
      {"the version query from the panel", "p-1", std::nullopt, "plugin:app|version", "{}", true,
       Json("2.5.0")},
      {"another command of the app plug-in", "main", std::nullopt, "plugin:app|name", "{}", false,
       Json("command `plugin:app|name` not found")},
      {"a plug-in command", "p-1", std::nullopt, "plugin:echo|say", R"({"text": "hi"})", true,
       Json("echo: hi")},
      {"a plug-in command's argument", "p-1", std::nullopt, "plugin:echo|say", R"({"text": 1})",
       false, Json("invalid args `text` for command `plugin:echo|say`: expected a string")},
      {"a plug-in without the command", "main", std::nullopt, "plugin:echo|missing", "{}", false,
       Json("command `plugin:echo|missing` not found")},
      {"a plug-in that is not registered", "main", std::nullopt, "plugin:nobody|thing", "{}", false,
       Json("command `plugin:nobody|thing` not found")},
      {"an ungranted plug-in command", "main", std::nullopt, "plugin:opener|open_url",
       R"({"url": "https://x.test/"})", false,
       Json("command `plugin:opener|open_url` not allowed on this page")},
      {"the call knows its window and web view", "p-1", std::nullopt, "where", "{}", true,
       Json("p-1/p-1")},
      {"answered later from a worker", "main", std::nullopt, "later", "{}", true, Json("done")},
      {"taken and never answered", "main", std::nullopt, "silent", "{}", false,
       Json(no_reply_text())},
  };
  for (const BridgeCase& c : cases) {
    // The args text is parsed into Json here, so every row's args must be valid JSON text.
    auto outcome = harness_->invoke_and_wait(c.window, c.command, Json::parse(c.args), c.page);
    // ASSERT inside the loop ends the whole test at the first row that gets no outcome. The row's
    // name is printed with it.
    ASSERT_TRUE(outcome.has_value()) << c.name;
    EXPECT_EQ(outcome->ok, c.ok) << c.name;
    EXPECT_EQ(outcome->value, c.answer) << c.name;
  }
}

// invoke returns without waiting. One pump of the loop runs the call, and the reply count shows
// the answer was delivered exactly once.
TEST_F(Bridge, AnswersEachCallOnce) {
  auto pending = harness_->invoke("main", "rozet", Json{{"sayi", 1}});
  harness_->pump();
  EXPECT_EQ(pending->reply_count(), 1u);
}

TEST_F(Bridge, RefusesACallFromAWindowThatIsGone) {
  // The window is closed first. The page address is then given explicitly as https on the panel
  // host, unlike the refused http row of the table.
  harness_->request_close("p-1");
  auto outcome =
      harness_->invoke_and_wait("p-1", "rozet", Json{{"sayi", 1}}, "https://panel.example.test/");
  ASSERT_TRUE(outcome.has_value());
  EXPECT_FALSE(outcome->ok);
}

}  // namespace
}  // namespace shell::test
