/*
 * Shows desktop notifications for the page commands "notify", "request_permission" and
 * "is_permission_granted". Both the command path and the show() method forward a title and an
 * optional body to the application's notify(). show() fails once the weak link to the application
 * no longer resolves. Both permission commands always answer as granted.
 */
#include "shell/plugins/notification.hpp"

#include <array>
#include <utility>

#include "shell/invoke.hpp"

namespace shell::embedded {
std::string_view notification_page_script();
}

namespace shell::plugins {
namespace {
constexpr std::array<std::string_view, 3> kCommands = {"notify", "request_permission",
                                                       "is_permission_granted"};
}  // namespace

std::string_view Notifications::page_script() {
  return shell::embedded::notification_page_script();
}

std::span<const std::string_view> Notifications::commands() {
  return kCommands;
}

result<void> Notifications::show(std::string title, std::optional<std::string> body) const {
  const auto app = application();
  if (!app) return fail("notification: the application is gone");
  return app->notify(Notification{std::move(title), std::move(body)});
}

bool Notifications::handle_command(std::string_view command, Invoke& invoke) {
  if (command == "notify") {
    auto title = invoke.arg<std::string>("title");
    if (!title) {
      invoke.reply.reject(title.error().message);
      return true;
    }
    std::optional<std::string> body;
    // An absent or JSON-null "body" means no body. Any other value must read as a string, or the
    // call is rejected with the argument error.
    if (const auto it = invoke.args.find("body"); it != invoke.args.end() && !it->is_null()) {
      auto text = invoke.arg<std::string>("body");
      if (!text) {
        invoke.reply.reject(text.error().message);
        return true;
      }
      body = std::move(*text);
    }
    if (auto shown = show(std::move(*title), std::move(body)); !shown) {
      invoke.reply.reject(shown.error().message);
      return true;
    }
    // Success resolves with null, and failures from show() are passed to the page as their
    // message.
    invoke.reply.resolve(nullptr);
    return true;
  }
  // Desktop notifications need no permission here: whoever may call the command may notify.
  if (command == "request_permission") {
    invoke.reply.resolve("granted");
    return true;
  }
  if (command == "is_permission_granted") {
    invoke.reply.resolve(true);
    return true;
  }
  // Any other command is left to the dispatcher as unknown.
  return false;
}

}  // namespace shell::plugins
