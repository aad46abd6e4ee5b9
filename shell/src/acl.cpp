#include "shell/acl.hpp"

#include <algorithm>

namespace shell::acl {
namespace {

// Local matches local only; a remote call matches a remote grant whose pattern accepts the
// calling page's URL.
bool origin_matches(const Origin& grant, const CallOrigin& call) {
  if (grant.is_local() || !call.remote) return grant.is_local() && !call.remote;
  return grant.remote->pattern && grant.remote->pattern->test(*call.remote);
}

bool any_glob_matches(const std::vector<web::Glob>& globs, std::string_view label) {
  return std::ranges::any_of(globs, [&](const web::Glob& glob) { return glob.matches(label); });
}

}  // namespace

std::optional<std::vector<const Grant*>> Authority::check(std::string_view command,
                                                          std::string_view window_label,
                                                          std::string_view webview_label,
                                                          const CallOrigin& origin) const {
  // A denial looks at the origin only: the window patterns of a deny grant are not consulted.
  if (auto denied_it = denied.find(std::string(command)); denied_it != denied.end()) {
    for (const Grant& grant : denied_it->second) {
      if (origin_matches(grant.origin, origin)) return std::nullopt;
    }
  }
  auto allowed_it = allowed.find(std::string(command));
  if (allowed_it == allowed.end()) return std::nullopt;
  std::vector<const Grant*> kept;
  for (const Grant& grant : allowed_it->second) {
    if (!origin_matches(grant.origin, origin)) continue;
    if (any_glob_matches(grant.webviews, webview_label) ||
        any_glob_matches(grant.windows, window_label)) {
      kept.push_back(&grant);
    }
  }
  if (kept.empty()) return std::nullopt;
  return kept;
}

}  // namespace shell::acl
