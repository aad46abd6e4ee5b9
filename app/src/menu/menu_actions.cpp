#include <optional>
#include <string>
#include <string_view>

#include "korvanta.hpp"
#include "menu/zoom.hpp"
#include "settings.hpp"

namespace korvanta {

namespace {

// The focused window, else "main" even when hidden, else none.
std::optional<shell::Window> target_window(const shell::AppHandle& app) {
  for (const shell::Window& window : app.windows()) {
    if (window.is_focused().value_or(false)) return window;
  }
  return app.window("main");
}

void open_in_browser(const shell::AppHandle& app, const shell::Window& window) {
  auto url = window.url();
  if (!url) return;
  // The start page has no address worth sharing: the browser gets the panel's front page.
  open_external(app, is_app_url(*url) ? url->href() : app_base_url() + "/panel");
}

void go_to(const shell::Window& window, std::string_view path) {
  // Unlike show_main_window, no unminimize: the window is brought forward as it is.
  (void)window.navigate(panel_url(path));
  (void)window.show();
  (void)window.set_focus();
}

}  // namespace

web::Url panel_url(std::string_view path) {
  auto url = web::Url::parse(app_base_url() + std::string(path));
  if (!url) fatal("panel adresi: " + url.error().message);
  return std::move(*url);
}

void on_menu_event(const shell::AppHandle& app, std::string_view id) {
  if (id == "site") return open_external(app, settings::kSiteUrl);
  if (id == "destek") return open_external(app, "mailto:" + std::string(settings::kSupportEmail));
  if (id == "yeni_pencere") {
    (void)open_app_window(app, panel_url("/panel"));
    return;
  }

  auto target = target_window(app);
  if (!target) return;
  constexpr std::string_view kGo = "git:";
  if (id == "tarayicida_ac") {
    open_in_browser(app, *target);
  } else if (id == "yenile") {
    (void)target->eval("location.reload()");
  } else if (id == "geri") {
    (void)target->eval("history.back()");
  } else if (id == "ileri") {
    (void)target->eval("history.forward()");
  } else if (id == "buyut") {
    zoom_step(app, *target, 0.1);
  } else if (id == "kucult") {
    zoom_step(app, *target, -0.1);
  } else if (id == "gercek") {
    reset_zoom(app, *target);
  } else if (id.starts_with(kGo)) {
    go_to(*target, id.substr(kGo.size()));
  }
}

}  // namespace korvanta
