/*
 * Checks the menu layer: accelerator text parsed into modifier flags plus one key, item, submenu
 * and menu builders that report problems as returned values, a built menu installed on the
 * headless backend, and a chosen item's id passed to every registered handler. A fixture builds
 * one App per test, and each test works through its handle. Builders need that handle when they
 * build, and a menu must be built before set_menu installs it; a harness made afterwards sees it
 * through its backend.
 */
#include "shell/menu.hpp"

#include "test_support.hpp"

namespace shell::test {
namespace {

// Builds the expected Accelerator in the field order ctrl, shift, alt, super, key, so each table
// row reads as a flag tuple.
Accelerator keys(bool ctrl, bool shift, bool alt, bool super, std::string key) {
  return Accelerator{ctrl, shift, alt, super, std::move(key)};
}

TEST(Accelerators, ParseModifiersAndOneKey) {
  // Each row pairs input text with the expected parse or nullopt. The rows show that CmdOrCtrl,
  // Control and ctrl set ctrl; Cmd, Super and Meta set super; Option sets alt; and a lower-case
  // letter key comes back upper-case. No key, two keys, ctrl given twice, an unknown modifier, F0,
  // F25 and a non-ASCII key all give nothing, while F5 and F24 parse.
  const std::pair<const char*, std::optional<Accelerator>> cases[] = {
      {"CmdOrCtrl+Shift+O", keys(true, true, false, false, "O")},
      {"CmdOrCtrl+[", keys(true, false, false, false, "[")},
      {"CmdOrCtrl+]", keys(true, false, false, false, "]")},
      {"CmdOrCtrl+=", keys(true, false, false, false, "=")},
      {"CmdOrCtrl+-", keys(true, false, false, false, "-")},
      {"CmdOrCtrl+0", keys(true, false, false, false, "0")},
      {"CmdOrCtrl+Shift+3", keys(true, true, false, false, "3")},
      {"CommandOrControl+q", keys(true, false, false, false, "Q")},
      {"ctrl+alt+delete", keys(true, false, true, false, "Delete")},
      {"Control+Option+F5", keys(true, false, true, false, "F5")},
      {"Super+F24", keys(false, false, false, true, "F24")},
      {"Cmd+Plus", keys(false, false, false, true, "Plus")},
      {"Meta+Space", keys(false, false, false, true, "Space")},
      {"Shift+Tab", keys(false, true, false, false, "Tab")},
      {"Escape", keys(false, false, false, false, "Escape")},
      {"CmdOrCtrl+Up", keys(true, false, false, false, "Up")},
      {"CmdOrCtrl+;", keys(true, false, false, false, ";")},
      {"CmdOrCtrl+\\", keys(true, false, false, false, "\\")},
      {"", std::nullopt},
      {"CmdOrCtrl", std::nullopt},
      {"CmdOrCtrl+", std::nullopt},
      {"CmdOrCtrl+Shift", std::nullopt},
      {"CmdOrCtrl+A+B", std::nullopt},
      {"Hyper+A", std::nullopt},
      {"CmdOrCtrl+F25", std::nullopt},
      {"CmdOrCtrl+F0", std::nullopt},
      {"CmdOrCtrl+Ctrl+A", std::nullopt},
      {"CmdOrCtrl+Ş", std::nullopt},
      {"junk", std::nullopt},
      {"+", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    // Streaming the input text names the failing row in the failure message.
    EXPECT_EQ(parse_accelerator(text), expected) << text;
  }
}

class Menus : public ::testing::Test {
 protected:
  // A failed ASSERT in SetUp stops gtest from running the test body, so app_ is filled whenever a
  // body runs.
  void SetUp() override {
    auto built = Builder().build(app_context({}));
    ASSERT_TRUE(built.has_value());
    app_.emplace(std::move(*built));
  }
  // Held in an optional so SetUp can fill it from the builder's result.
  std::optional<App> app_;
};

TEST_F(Menus, BuildersMakeTheMenuAndReportErrorsAsValues) {
  AppHandle app = app_->handle();
  auto reload = MenuItemBuilder("yenile", "Yenile").accelerator("CmdOrCtrl+R").build(app);
  // An accelerator that does not parse does not fail the item: it still builds, with no
  // accelerator, and keeps its other settings.
  auto broken = MenuItemBuilder("bozuk", "Bozuk").accelerator("nonsense").enabled(false).build(app);
  ASSERT_TRUE(reload && broken);
  EXPECT_EQ(std::get<CustomItem>(*reload).accelerator, keys(true, false, false, false, "R"));
  EXPECT_FALSE(std::get<CustomItem>(*broken).accelerator.has_value());
  EXPECT_FALSE(std::get<CustomItem>(*broken).enabled);

  // An empty id or an empty label makes the item builder fail.
  EXPECT_FALSE(MenuItemBuilder("", "Label").build(app).has_value());
  EXPECT_FALSE(MenuItemBuilder("id", "").build(app).has_value());

  // The separator counts as an entry, so this submenu holds three items.
  auto file = SubmenuBuilder("Dosya").item(*reload).separator().system(MenuRole::Quit).build(app);
  auto edit = SubmenuBuilder("Düzen").system(MenuRole::Copy).item(*broken).build(app);
  ASSERT_TRUE(file && edit);
  // Submenus get a generated id that is not empty and differs from one submenu to the next.
  EXPECT_FALSE(file->id.empty());
  EXPECT_NE(file->id, edit->id);
  EXPECT_EQ(file->items.size(), 3u);

  auto menu = MenuBuilder().submenu(*file).submenu(*edit).build(app);
  ASSERT_TRUE(menu.has_value());
  ASSERT_TRUE(app.set_menu(*menu).has_value());
  headless::Harness harness(app);
  ASSERT_TRUE(harness.backend().menu().has_value());
  EXPECT_EQ(harness.backend().menu()->submenus.size(), 2u);

  // Adding the same submenu twice repeats the ids of its items, so the build fails and the message
  // names the repeated id.
  auto twice = MenuBuilder().submenu(*file).submenu(*file).build(app);
  ASSERT_FALSE(twice.has_value());
  EXPECT_NE(twice.error().message.find("yenile"), std::string::npos);
}

TEST_F(Menus, HandlersHearTheChosenIdOnTheMainThread) {
  AppHandle app = app_->handle();
  headless::Harness harness(app);
  std::vector<std::string> heard;
  // Both handlers are kept, and each hears a choice in the order it was registered.
  app.on_menu_event(
      [&](AppHandle, std::string_view id) { heard.push_back("a " + std::string(id)); });
  app.on_menu_event(
      [&](AppHandle, std::string_view id) { heard.push_back("b " + std::string(id)); });
  // Simulates the user picking the item with this id.
  harness.menu_choice("yenile");
  EXPECT_EQ(heard, (std::vector<std::string>{"a yenile", "b yenile"}));
}

}  // namespace
}  // namespace shell::test
