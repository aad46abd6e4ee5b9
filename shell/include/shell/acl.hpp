// Access control: which page may call which command.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/json.hpp"
#include "shell/result.hpp"
#include "web/glob.hpp"
#include "web/url.hpp"
#include "web/url_pattern.hpp"

namespace shell::acl {

struct Permission {
  std::string identifier;
  std::vector<std::string> allow;  // command names
  std::vector<std::string> deny;
  std::optional<std::string> description;
  std::optional<Json> scope_allow, scope_deny;
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> permissions;
};

struct Manifest {
  std::optional<PermissionSet> default_set;
  std::map<std::string, Permission> permissions;  // by identifier
  std::map<std::string, PermissionSet> permission_sets;
};

struct RemotePattern {
  std::shared_ptr<const web::UrlPattern> pattern;
  std::string source;
};

// A grant's origin: the shell's local origin (embedded pages), or remote pages matched by URL.
struct Origin {
  std::optional<RemotePattern> remote;  // nullopt: local
  bool is_local() const { return !remote; }
};

struct Grant {
  Origin origin;
  std::vector<web::Glob> windows;
  std::vector<web::Glob> webviews;
  std::optional<std::uint64_t> scope_id;
};

// Where a call comes from: the local origin, or the calling top page's URL.
struct CallOrigin {
  std::optional<web::Url> remote;  // nullopt: local
};

struct Authority {
  std::map<std::string, Manifest> manifests;
  std::map<std::string, std::vector<Grant>> allowed;  // by command key
  std::map<std::string, std::vector<Grant>> denied;
  std::map<std::uint64_t, Json> command_scopes;
  std::map<std::string, Json> global_scopes;
  bool app_manifest = false;

  // Denied grants first (origin only), then allowed grants by origin and label globs.
  // Answers the matching allowed grants, or nothing when the call is refused.
  std::optional<std::vector<const Grant*>> check(std::string_view command,
                                                 std::string_view window_label,
                                                 std::string_view webview_label,
                                                 const CallOrigin& origin) const;
};

}  // namespace shell::acl
