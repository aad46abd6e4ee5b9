// The access authority: manifests, the allowed table, and what the shell's check makes of it.
#include <gtest/gtest.h>

#include <set>

#include "config/manifests.hpp"
#include "shell/invoke.hpp"
#include "started_app.hpp"

namespace korvanta::test {
namespace {

// The authority is built once, on first use, with the panel host, and every test below only reads
// it.
const shell::acl::Authority& authority() {
  static const shell::acl::Authority built = build_authority("panel.korvanta.test");
  return built;
}

// Copies the keys in the map's iteration order, so comparing against a sorted list also checks
// that order.
std::vector<std::string> keys_of(const auto& map) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : map) keys.push_back(key);
  return keys;
}

// Sixteen manifests: the application's own under __app-acl__ and fifteen stock ones.
TEST(Manifests, SixteenByKey) {
  std::vector<std::string> expected = {
      "__app-acl__",  "core",           "core:app",  "core:event",   "core:image",  "core:menu",
      "core:path",    "core:resources", "core:tray", "core:webview", "core:window", "deep-link",
      "notification", "opener",         "updater",   "window-state"};
  EXPECT_EQ(keys_of(authority().manifests), expected);
}

TEST(Manifests, TheApplicationsOwnAllowsAndDeniesEachPageCommand) {
  // The application manifest has no default set and no permission sets, so nothing is granted
  // merely because it exists.
  const auto& manifest = authority().manifests.at("__app-acl__");
  EXPECT_FALSE(manifest.default_set.has_value());
  EXPECT_TRUE(manifest.permission_sets.empty());
  // 16 permissions, an allow and a deny for each of the eight commands.
  ASSERT_EQ(manifest.permissions.size(), 16u);
  for (std::string command :
       {"bildir", "bosta", "guncelle", "hedef", "magaza", "pencere", "rozet", "tarayici"}) {
    const auto& allow = manifest.permissions.at("allow-" + command);
    EXPECT_EQ(allow.identifier, "allow-" + command);
    EXPECT_EQ(allow.allow, std::vector<std::string>{command});
    EXPECT_TRUE(allow.deny.empty());
    const auto& deny = manifest.permissions.at("deny-" + command);
    EXPECT_TRUE(deny.allow.empty());
    EXPECT_EQ(deny.deny, std::vector<std::string>{command});
    // Neither half of a pair carries a description or any scope.
    for (const auto* p : {&allow, &deny}) {
      EXPECT_FALSE(p->description || p->scope_allow || p->scope_deny) << p->identifier;
    }
  }
}

TEST(Manifests, StockOnesOfferWhatTheShellAndPlugInsOffer) {
  const auto& manifests = authority().manifests;
  const auto& app = manifests.at("core:app");
  // The core:app manifest offers only the version query, and its default set grants it.
  EXPECT_EQ(keys_of(app.permissions), (std::vector<std::string>{"allow-version", "deny-version"}));
  EXPECT_EQ(app.permissions.at("allow-version").allow, std::vector<std::string>{"version"});
  ASSERT_TRUE(app.default_set.has_value());
  EXPECT_EQ(app.default_set->identifier, "default");
  EXPECT_EQ(app.default_set->permissions, std::vector<std::string>{"allow-version"});

  const auto& core = manifests.at("core");
  EXPECT_TRUE(core.permissions.empty());
  ASSERT_TRUE(core.default_set.has_value());
  // The core default set bundles nine sets, with core:app:default first.
  EXPECT_EQ(core.default_set->permissions.size(), 9u);
  EXPECT_EQ(core.default_set->permissions.front(), "core:app:default");

  const auto& opener = manifests.at("opener");
  ASSERT_TRUE(opener.permissions.contains("allow-open-url"));
  EXPECT_EQ(opener.permissions.at("allow-open-url").allow, std::vector<std::string>{"open_url"});
  // allow-default-urls has no deny twin. Its scope lists the same four schemes that tarayici
  // opens.
  const auto& urls = opener.permissions.at("allow-default-urls");
  ASSERT_TRUE(urls.scope_allow.has_value());
  EXPECT_EQ(*urls.scope_allow, shell::Json::parse(R"([{"url": "mailto:*"}, {"url": "tel:*"},
                                                       {"url": "http://*"}, {"url": "https://*"}])"));
  EXPECT_TRUE(manifests.at("notification").permissions.contains("allow-notify"));
  EXPECT_TRUE(manifests.at("deep-link").permissions.contains("allow-get-current"));

  for (const auto& [key, manifest] : manifests) {
    if (key == "__app-acl__") continue;
    ASSERT_TRUE(manifest.default_set.has_value()) << key;
    EXPECT_EQ(manifest.default_set->identifier, "default") << key;
    // Every permission comes in an allow/deny pair except the opener's URL scope.
    for (const auto& [id, permission] : manifest.permissions) {
      EXPECT_EQ(id, permission.identifier);
      // `substr(6)` strips the six characters of "allow-", so for example allow-notify must be
      // matched by deny-notify.
      if (id.starts_with("allow-") && id != "allow-default-urls") {
        EXPECT_TRUE(manifest.permissions.contains("deny-" + id.substr(6))) << key << " " << id;
      }
    }
  }
}

// The page commands and the version query: what the start page and the panel's pages may call.
constexpr const char* kPageCommands[] = {"bildir", "bosta",    "guncelle",
                                         "hedef",  "magaza",   "pencere",
                                         "rozet",  "tarayici", "plugin:app|version"};

// No page means an empty `CallOrigin`, which stands for the local start page. Otherwise the page
// is parsed with `url()` into the remote origin. The same window label fills both label positions
// of `check`.
bool may_call(std::string_view command, std::string_view window,
              std::optional<std::string_view> page) {
  shell::acl::CallOrigin origin;
  if (page) origin.remote = url(*page);
  return authority().check(command, window, window, origin).has_value();
}

TEST(Allowed, EveryPageCommandFromTheStartPageOrAPanelPageInAnyWindow) {
  struct Caller {
    const char* name;
    const char* window;
    std::optional<const char*> page;  // nothing: the start page (local origin)
    bool allowed;
  };
  // Every listed command is allowed from the start page or an https panel page, in any window. It
  // is refused from another host, from plain http, or from a subdomain.
  const Caller callers[] = {
      {"start page in main", "main", std::nullopt, true},
      {"start page in another window", "p-3", std::nullopt, true},
      {"panel page in main", "main", "https://panel.korvanta.test/panel", true},
      {"panel page in another window", "p-1", "https://panel.korvanta.test/gorevler?id=4", true},
      {"another host", "main", "https://other.test/panel", false},
      {"the panel's host over http", "p-1", "http://panel.korvanta.test/panel", false},
      {"a host below the panel's", "p-1", "https://sub.panel.korvanta.test/panel", false},
  };
  for (const char* command : kPageCommands) {
    for (const Caller& caller : callers) {
      // Nine commands times seven callers gives 63 checks.
      EXPECT_EQ(may_call(command, caller.window, caller.page), caller.allowed)
          << command << " from " << caller.name;
    }
  }
}

TEST(Allowed, NothingBeyondThePageCommandsAndNoScopes) {
  // A command outside the list is refused from everywhere the list is allowed.
  for (const char* command : {"plugin:opener|open_url", "plugin:window|close", "yenile", ""}) {
    EXPECT_FALSE(may_call(command, "main", std::nullopt)) << command;
    EXPECT_FALSE(may_call(command, "main", "https://panel.korvanta.test/panel")) << command;
  }
  // `allowed` has exactly one entry per page command, nine in all. There are no denials and no
  // scopes of either kind.
  EXPECT_EQ(authority().allowed.size(), std::size(kPageCommands));
  EXPECT_TRUE(authority().denied.empty());
  EXPECT_TRUE(authority().command_scopes.empty());
  EXPECT_TRUE(authority().global_scopes.empty());
  EXPECT_TRUE(authority().app_manifest);
}

TEST(Allowed, RemoteGrantsHoldTheHostsPatternEachCompiledApart) {
  std::set<const void*> patterns;
  std::size_t remote_grants = 0;
  for (const auto& [command, grants] : authority().allowed) {
    for (const auto& grant : grants) {
      // No grant is limited to particular webviews or tied to a scope.
      EXPECT_TRUE(grant.webviews.empty()) << command;
      EXPECT_FALSE(grant.scope_id.has_value()) << command;
      if (!grant.origin.remote) continue;
      ++remote_grants;
      EXPECT_EQ(grant.origin.remote->source, "https://panel.korvanta.test/*") << command;
      // Pattern objects are compared by address, so shared patterns would collapse in the set.
      patterns.insert(grant.origin.remote->pattern.get());
    }
  }
  EXPECT_EQ(remote_grants, std::size(kPageCommands));
  // Nine remote grants with nine distinct pattern objects: each grant compiled its own pattern
  // rather than sharing one.
  EXPECT_EQ(patterns.size(), remote_grants);
}

TEST(RemotePattern, ComponentsAsTheStandardCompilesThem) {
  auto remote = build_remote_url_pattern();
  // On failure the assertion prints the build error's message.
  ASSERT_TRUE(remote.has_value()) << remote.error().message;
  const auto& p = *remote->pattern;
  // Parts left unspecified become wildcards: username, password, search and hash. The port is
  // empty, which matches only the default port, so 443 passes and 8443 does not.
  EXPECT_EQ(p.protocol(), "https");
  EXPECT_EQ(p.username(), "*");
  EXPECT_EQ(p.password(), "*");
  EXPECT_EQ(p.hostname(), "panel.korvanta.test");
  EXPECT_EQ(p.port(), "");
  EXPECT_EQ(p.pathname(), "/*");
  EXPECT_EQ(p.search(), "*");
  EXPECT_EQ(p.hash(), "*");
}

struct Call {
  const char* command;
  const char* window;
  std::optional<const char*> page;  // nothing: the start page (local origin)
  bool allowed;
};

TEST(Check, WhoMayCallWhat) {
  // Traced against that pattern: a fragment, an explicit 443, user info and an upper-case host
  // still match, while port 8443, http, a subdomain or a longer host do not. Plug-in commands
  // other than the version query are refused even from allowed origins.
  const Call calls[] = {
      {"hedef", "main", std::nullopt, true},
      {"magaza", "main", std::nullopt, true},
      {"hedef", "p-3", std::nullopt, true},
      {"bildir", "p-1", "https://panel.korvanta.test/gorevler?id=4#not", true},
      {"bildir", "p-1", "https://panel.korvanta.test:443/x", true},
      {"bildir", "main", "https://user:pw@panel.korvanta.test/x", true},
      {"tarayici", "main", "https://PANEL.korvanta.test/", true},
      {"bildir", "p-1", "https://panel.korvanta.test:8443/x", false},
      {"bildir", "p-1", "http://panel.korvanta.test/x", false},
      {"bildir", "p-1", "https://sub.panel.korvanta.test/x", false},
      {"bildir", "p-1", "https://panel.korvanta.test.evil.test/x", false},
      {"bildir", "p-1", "https://other.test/x", false},
      {"plugin:app|version", "main", std::nullopt, true},
      {"plugin:app|version", "p-2", "https://panel.korvanta.test/panel", true},
      {"plugin:opener|open_url", "main", "https://panel.korvanta.test/panel", false},
      {"plugin:opener|open_url", "main", std::nullopt, false},
      {"plugin:notification|notify", "main", "https://panel.korvanta.test/panel", false},
      {"plugin:deep-link|get_current", "main", std::nullopt, false},
      {"plugin:event|listen", "main", std::nullopt, false},
      {"plugin:window|close", "main", "https://panel.korvanta.test/panel", false},
      {"unknown", "main", std::nullopt, false},
  };
  for (const auto& call : calls) {
    shell::acl::CallOrigin origin;
    if (call.page) origin.remote = url(*call.page);
    bool allowed = authority().check(call.command, call.window, call.window, origin).has_value();
    EXPECT_EQ(allowed, call.allowed)
        << call.command << " from " << (call.page ? *call.page : "the start page") << " in "
        << call.window;
  }
}

TEST(Check, StartPageInMainMatchesBothLocalGrantsOfHedef) {
  // For hedef from the start page in main, `check` returns two grants, and both match.
  auto grants = authority().check("hedef", "main", "main", shell::acl::CallOrigin{});
  ASSERT_TRUE(grants.has_value());
  EXPECT_EQ(grants->size(), 2u);
}

TEST(AccessDeath, AHostWhosePatternDoesNotCompileStopsStartUp) {
  // A brace in the host stops the pattern from compiling. `build_authority` must then end the
  // process with a message containing the host, with the brace and dots escaped in the regex.
  EXPECT_DEATH(build_authority("panel{.korvanta.test"), "panel\\{\\.korvanta\\.test");
}

// Through the shell, as a page would call.
class Calls : public StartedApp {};

TEST_F(Calls, VersionQueryAnswersTheConfiguredVersion) {
  // Each fixture test calls `setup()` before using `harness()` or `backend()`.
  setup();
  auto answer = harness().invoke_and_wait("main", "plugin:app|version");
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(answer->ok) << answer->error();
  EXPECT_EQ(answer->value, shell::Json("2.5.0"));
  // The fifth argument is the calling page's URL. The same configured version comes back from a
  // panel page as from the start page.
  auto remote = harness().invoke_and_wait("main", "plugin:app|version", shell::Json::object(),
                                          "https://panel.korvanta.test/panel");
  ASSERT_TRUE(remote.has_value());
  EXPECT_EQ(remote->value, shell::Json("2.5.0"));
}

TEST_F(Calls, StartPageMayAskForTheTargetAndTheEdition) {
  setup();
  auto magaza = harness().invoke_and_wait("main", "magaza");
  ASSERT_TRUE(magaza.has_value());
  EXPECT_TRUE(magaza->ok) << magaza->error();
  EXPECT_EQ(magaza->value, shell::Json(false));
  auto hedef = harness().invoke_and_wait("main", "hedef");
  ASSERT_TRUE(hedef.has_value());
  EXPECT_TRUE(hedef->ok) << hedef->error();
  EXPECT_EQ(hedef->value, shell::Json(nullptr));
}

TEST_F(Calls, PlugInCommandsAreRefusedAndNothingOpens) {
  setup();
  auto open = harness().invoke_and_wait("main", "plugin:opener|open_url",
                                        {{"url", "https://example.test/"}},
                                        "https://panel.korvanta.test/panel");
  ASSERT_TRUE(open.has_value());
  EXPECT_FALSE(open->ok);
  // The refusal text is exactly the shell's standard text for that command name.
  EXPECT_EQ(open->error(), shell::not_allowed_text("plugin:opener|open_url"));
  auto notify = harness().invoke_and_wait("main", "plugin:notification|notify", {{"title", "x"}},
                                          "https://panel.korvanta.test/panel");
  ASSERT_TRUE(notify.has_value());
  EXPECT_FALSE(notify->ok);
  // Nothing reached the opener or the notifier, so the refusal comes before either plug-in acts.
  EXPECT_TRUE(backend().opened_urls().empty());
  EXPECT_TRUE(backend().notifications().empty());
}

TEST_F(Calls, OtherOriginsAreRefused) {
  setup();
  // Each page differs from the allowed origin in exactly one part: port, scheme or host.
  for (const char* page :
       {"https://panel.korvanta.test:8443/panel", "http://panel.korvanta.test/panel",
        "https://sub.panel.korvanta.test/panel"}) {
    auto answer = harness().invoke_and_wait("main", "bildir", {{"baslik", "x"}}, page);
    ASSERT_TRUE(answer.has_value()) << page;
    EXPECT_FALSE(answer->ok) << page;
    EXPECT_EQ(answer->error(), shell::not_allowed_text("bildir")) << page;
  }
  EXPECT_TRUE(backend().notifications().empty());
}

}  // namespace
}  // namespace korvanta::test
