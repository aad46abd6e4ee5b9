/*
 * Checks that UpdaterPlugin, added to a shell::Builder with a FakeTransport, turns the "updater"
 * section of the app's plugin config into a working Updater, and that a bad section makes build()
 * fail. context_with makes a fixed app context and adds the section only for a non-null Json, so
 * Json() stands for a missing section.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fake_transport.hpp"
#include "shell/app.hpp"
#include "shell/updater/plugin.hpp"

namespace {

using shell::Json;
using shell::updater::UpdaterPlugin;

shell::Context context_with(Json updater_section) {
  shell::Context context;
  context.config.product_name = "Korvanta";
  context.config.version = "2.5.0+3";
  context.package.name = "korvanta";
  context.package.package_name = "korvanta";
  context.package.version = *shell::semver::parse("2.5.0+3");
  if (!updater_section.is_null()) context.config.plugins = Json{{"updater", updater_section}};
  return context;
}

TEST(UpdaterPlugin, BuildsTheUpdaterFromItsSection) {
  auto transport = std::make_shared<test::FakeTransport>();
  // {{target}} becomes "linux" and {{current_version}} becomes "2.5.0+3", with '+'
  // percent-encoded. A 204 reply means there is no update.
  transport->reply("https://u.example/linux/2.5.0%2B3", 204);
  shell::Builder builder;
  builder.plugin(std::make_unique<UpdaterPlugin>(transport));
  auto app = builder.build(
      context_with(Json{{"endpoints", {"https://u.example/{{target}}/{{current_version}}"}},
                        {"pubkey", "KEY"},
                        {"windows", {{"installMode", "passive"}}}}));
  ASSERT_TRUE(app) << app.error().message;
  const auto* plugin = app->handle().plugin<UpdaterPlugin>();
  ASSERT_NE(plugin, nullptr);
  EXPECT_EQ(plugin->name(), "updater");
  ASSERT_NE(plugin->updater(), nullptr);
  EXPECT_EQ(plugin->updater()->settings().pubkey, "KEY");
  EXPECT_EQ(shell::semver::to_string(plugin->updater()->settings().current_version), "2.5.0+3");
  auto update = plugin->updater()->check();
  ASSERT_TRUE(update) << update.error().message;
  // check() succeeded but found no update, as the 204 reply says.
  EXPECT_FALSE(*update);
  EXPECT_EQ(transport->urls(), std::vector<std::string>{"https://u.example/linux/2.5.0%2B3"});
  // The updater names itself after the package it updates.
  EXPECT_EQ(transport->requests.at(0).user_agent, "korvanta-updater/2.5.0+3");
}

TEST(UpdaterPlugin, MisconfigurationStopsTheBuild) {
  struct Case {
    Json section;
    std::string error;  // exact, or empty for any
  };
  // Cases with an empty error fail with a message the test does not check: one has no pubkey, the
  // other a plain http endpoint.
  const std::vector<Case> cases = {
      {Json(), "the updater plug-in has no configuration"},
      {Json{{"endpoints", Json::array()}, {"pubkey", "K"}},
       "Updater does not have any endpoints set."},
      {Json{{"pubkey", "K"}}, "Updater does not have any endpoints set."},
      {Json{{"endpoints", {"https://u.example/x"}}}, ""},
      {Json{{"endpoints", {"http://u.example/x"}}, {"pubkey", "K"}}, ""},
  };
  for (const auto& c : cases) {
    shell::Builder builder;
    builder.plugin(std::make_unique<UpdaterPlugin>(std::make_shared<test::FakeTransport>()));
    auto app = builder.build(context_with(c.section));
    // Every case must stop the build; none may produce an app.
    ASSERT_FALSE(app) << c.section.dump();
    if (!c.error.empty()) {
      EXPECT_EQ(app.error().message, c.error);
    }
  }
}

}  // namespace
