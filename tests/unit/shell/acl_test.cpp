/*
 * Tests the command access check. An Authority maps each command name to lists of allowing and
 * denying grants; a grant is local (calls from the start page) or remote (pages matching a
 * pattern), and is scoped by globs on window and web-view labels. check takes the command, window
 * label, web-view label and origin, and returns the matching allowing grants or nothing. The
 * fixture builds one table whose commands each cover one rule, and local() and remote() build the
 * two kinds of origin.
 */
#include "shell/acl.hpp"

#include "test_support.hpp"

namespace shell::test {
namespace {

// A CallOrigin without a URL stands for a call from the start page.
acl::CallOrigin local() {
  return acl::CallOrigin{};
}
// Carries the parsed page URL, which is matched against remote grant patterns.
acl::CallOrigin remote(std::string_view page) {
  return acl::CallOrigin{url(page)};
}

struct CheckCase {
  const char* name;
  const char* command;
  const char* window;
  acl::CallOrigin origin;
  bool allowed;
  std::size_t grants = 0;  // how many grants match when allowed
};

class AclCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    // The cases below show both listed commands allowed from the start page and from the panel,
    // with one grant each.
    authority_ = app_authority({"bildir", "plugin:app|version"});
    authority_.allowed["hedef"] = {local_grant({"main"}), local_grant({"*"}),
                                   remote_grant(kPanelPattern, {"*"})};
    authority_.allowed["sadece-ana"] = {local_grant({"main"})};
    // The window glob matches no window, but the web-view glob p-* does, and that alone is enough.
    authority_.allowed["gorunum"] = {local_grant({"nothing"}, {"p-*"})};
    authority_.allowed["yasak"] = {local_grant({"*"}), remote_grant(kPanelPattern, {"*"})};
    // A denial for the panel origin refuses calls from that origin even though its window glob
    // matches no window.
    authority_.denied["yasak"] = {remote_grant(kPanelPattern, {"no-such-window"})};
  }
  acl::Authority authority_;
};

TEST_F(AclCheck, DecidesByOriginWindowAndTables) {
  const CheckCase cases[] = {
      {"start page, any window", "bildir", "p-1", local(), true, 1},
      {"start page in main: both local grants", "hedef", "main", local(), true, 2},
      {"start page in another window: the * grant", "hedef", "p-1", local(), true, 1},
      {"panel with path, query, fragment", "bildir", "p-1",
       remote("https://panel.example.test/x?q#f"), true, 1},
      {"panel on :443 (parsing drops it)", "bildir", "main",
       remote("https://panel.example.test:443/x"), true, 1},
      {"panel on :8443", "bildir", "main", remote("https://panel.example.test:8443/x"), false},
      {"panel over http", "bildir", "main", remote("http://panel.example.test/x"), false},
      {"subdomain of the panel", "bildir", "main", remote("https://sub.panel.example.test/"),
       false},
      {"another host", "bildir", "main", remote("https://elsewhere.example.test/"), false},
      {"remote never matches a local grant", "sadece-ana", "main",
       remote("https://panel.example.test/"), false},
      {"glob main against main", "sadece-ana", "main", local(), true, 1},
      {"glob main against p-1", "sadece-ana", "p-1", local(), false},
      {"web-view glob alone is enough", "gorunum", "p-7", local(), true, 1},
      {"denied for the origin, whatever the window", "yasak", "main",
       remote("https://panel.example.test/"), false},
      {"denial of another origin leaves local calls", "yasak", "main", local(), true, 1},
      {"version query from the panel", "plugin:app|version", "p-2",
       remote("https://panel.example.test/"), true, 1},
      {"unknown command", "plugin:opener|open_url", "main", local(), false},
      {"a name differing in case", "Bildir", "main", local(), false},
  };
  for (const CheckCase& c : cases) {
    // Each web view carries its window's label, as in the application.
    auto granted = authority_.check(c.command, c.window, c.window, c.origin);
    EXPECT_EQ(granted.has_value(), c.allowed) << c.name;
    // The grant count is checked only for allowed calls; a refused call returns nothing to count.
    if (granted && c.allowed) {
      EXPECT_EQ(granted->size(), c.grants) << c.name;
    }
  }
}

// Local and remote grants never stand in for each other, in either direction.
TEST_F(AclCheck, LocalGrantNeverCoversRemoteAndBack) {
  acl::Authority only_remote;
  only_remote.allowed["x"] = {remote_grant(kPanelPattern, {"*"})};
  EXPECT_FALSE(only_remote.check("x", "main", "main", local()));
  EXPECT_TRUE(only_remote.check("x", "main", "main", remote("https://panel.example.test/a")));

  acl::Authority only_local;
  only_local.allowed["x"] = {local_grant({"*"})};
  EXPECT_TRUE(only_local.check("x", "main", "main", local()));
  EXPECT_FALSE(only_local.check("x", "main", "main", remote("https://panel.example.test/a")));
}

}  // namespace
}  // namespace shell::test
