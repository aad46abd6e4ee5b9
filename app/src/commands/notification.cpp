#include "commands/notification.hpp"

#include "shell/plugins/notification.hpp"

namespace korvanta {

void show_notification(const shell::AppHandle& app, std::string title,
                       std::optional<std::string> body) {
  // The plug-in is always registered by run(); without it there is no one to show it.
  if (auto* notifications = app.plugin<shell::plugins::Notifications>()) {
    (void)notifications->show(std::move(title), std::move(body));
  }
}

}  // namespace korvanta
