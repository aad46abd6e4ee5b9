// The access authority: who may call which command. The start page and the web application's
// pages may call the eight page commands and the version query; nothing else is granted.
#include <array>
#include <memory>
#include <string>

#include "config/manifests.hpp"
#include "korvanta.hpp"
#include "settings.hpp"

namespace korvanta {
namespace {

using shell::acl::Grant;

struct GrantRow {
  bool remote;
  std::string_view window;
};

// Local grants are the start page; remote grants every page of the web application's host.
// The "main" grants of hedef and magaza allow nothing "*" does not; they are kept as listed.
const std::array<std::pair<std::string_view, std::vector<GrantRow>>, 9> kAllowed = {{
    {"bildir", {{false, "*"}, {true, "*"}}},
    {"bosta", {{false, "*"}, {true, "*"}}},
    {"guncelle", {{false, "*"}, {true, "*"}}},
    {"hedef", {{false, "main"}, {false, "*"}, {true, "*"}}},
    {"magaza", {{false, "main"}, {false, "*"}, {true, "*"}}},
    {"pencere", {{false, "*"}, {true, "*"}}},
    {"plugin:app|version", {{false, "*"}, {true, "*"}}},
    {"rozet", {{false, "*"}, {true, "*"}}},
    {"tarayici", {{false, "*"}, {true, "*"}}},
}};

Grant build_grant(const GrantRow& row, std::string_view host) {
  Grant grant;
  if (row.remote) {
    auto pattern = build_remote_url_pattern(host);
    if (!pattern) fatal(pattern.error().message);
    grant.origin.remote = std::move(*pattern);
  }
  auto glob = web::Glob::compile(row.window);
  if (!glob)
    fatal("invalid window pattern \"" + std::string(row.window) + "\": " + glob.error().message);
  grant.windows.push_back(std::move(*glob));
  return grant;
}

}  // namespace

shell::result<shell::acl::RemotePattern> build_remote_url_pattern(std::string_view host) {
  std::string source = "https://" + std::string(host) + "/*";
  auto pattern = web::UrlPattern::parse(source);
  if (!pattern) {
    return shell::fail("invalid remote URL pattern \"" + source + "\": " + pattern.error().message);
  }
  return shell::acl::RemotePattern{std::make_shared<const web::UrlPattern>(std::move(*pattern)),
                                   std::move(source)};
}

shell::result<shell::acl::RemotePattern> build_remote_url_pattern() {
  return build_remote_url_pattern(settings::kHost);
}

shell::acl::Authority build_authority(std::string_view host) {
  shell::acl::Authority authority;
  authority.manifests = build_manifests();
  for (const auto& [command, rows] : kAllowed) {
    std::vector<Grant> grants;
    for (const auto& row : rows) grants.push_back(build_grant(row, host));
    authority.allowed.emplace(command, std::move(grants));
  }
  // Every call, the program's own commands from the start page included, goes through the check.
  authority.app_manifest = true;
  return authority;
}

}  // namespace korvanta
