// What a window lets its pages do: navigate, open windows, hand addresses to the system.
#include <array>
#include <string>

#include "korvanta.hpp"
#include "settings.hpp"
#include "shell/plugins/opener.hpp"

namespace korvanta {
namespace {

// The only schemes the system's default handler is ever asked to open.
constexpr std::array<std::string_view, 4> kExternalSchemes = {"tel", "http", "https", "mailto"};

void open_window_task(const shell::AppHandle& app, web::Url url) {
  // Nobody waits for the window; a failure has nobody to tell.
  (void)open_app_window(app, std::move(url));
}

}  // namespace

void open_external(const shell::AppHandle& app, std::string_view text) {
  auto url = web::Url::parse(text);
  if (!url) return;
  bool external = false;
  for (auto scheme : kExternalSchemes) external = external || url->scheme() == scheme;
  if (!external) return;
  if (auto* opener = app.plugin<shell::plugins::Opener>()) (void)opener->open_url(url->href());
}

bool handle_navigation(const shell::AppHandle& app, const web::Url& url) {
  auto host = url.host();
  if (host && *host == settings::kSigninHost) {
    // Google refuses sign-in inside embedded web views: the profile page in the browser is
    // where the user links the account instead.
    open_external(app, app_base_url() + "/profil");
    return false;
  }
  return true;
}

void spawn_open_window_task(const shell::AppHandle& app, web::Url url) {
  // A window is built on the main thread, which is running this hook: build it from a task.
  app.spawn([app, url = std::move(url)]() mutable { open_window_task(app, std::move(url)); });
}

shell::NewWindowResponse handle_new_window(const shell::AppHandle& app, const web::Url& url,
                                           shell::NewWindowFeatures features) {
  if (is_app_url(url)) {
    spawn_open_window_task(app, url);
  } else {
    open_external(app, url.href());
  }
  // The page's size, position and web-view objects are not used: release them now.
  features = {};
  return shell::NewWindowResponse::Deny;
}

}  // namespace korvanta
