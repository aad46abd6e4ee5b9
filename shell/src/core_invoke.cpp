// The page-command bridge: origin, access check, then the shell, a plug-in or the application.
#include <exception>

#include "shell/detail/core.hpp"

namespace shell::detail {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";
constexpr std::string_view kBuiltInAppPlugin = "app";

}  // namespace

void Core::invoke(const std::string& window_label, const std::string& webview_label,
                  std::string_view page_url, std::string command, Json args, Reply reply) {
  // An update that installs restarts the process and leaves its call unanswered on purpose.
  reply.silence_drop_when([flag = restart_requested_] { return flag->load(); });

  acl::CallOrigin origin;
  auto page = web::Url::parse(page_url);
  if (!page) {
    reply.reject(not_allowed_text(command));
    return;
  }
  if (page->scheme() != kLocalScheme) origin.remote = std::move(*page);
  if (!context().authority.check(command, window_label, webview_label, origin)) {
    reply.reject(not_allowed_text(command));
    return;
  }

  auto window = this->window(window_label);
  if (!window) {
    reply.reject("window not found: " + window_label);
    return;
  }

  // Handlers are the application's and the plug-ins' code: whatever they throw ends as the
  // call's refusal, never in the backend's callback.
  try {
    if (std::string_view(command).starts_with(kPluginPrefix)) {
      std::string_view rest = std::string_view(command).substr(kPluginPrefix.size());
      auto bar = rest.find('|');
      if (bar == std::string_view::npos) {
        reply.reject(not_found_text(command));
        return;
      }
      std::string_view name = rest.substr(0, bar);
      std::string name_of_command(rest.substr(bar + 1));
      if (name == kBuiltInAppPlugin) {
        if (name_of_command == "version") {
          reply.resolve(Json(semver::to_string(context().package.version)));
        } else {
          reply.reject(not_found_text(command));
        }
        return;
      }
      for (const auto& plugin : plugins_) {
        if (plugin->name() != name) continue;
        Invoke call{command, std::move(args), *window, webview_label, AppHandle(shared_from_this()),
                    reply};
        if (!plugin->handle_command(name_of_command, call)) reply.reject(not_found_text(command));
        return;
      }
      reply.reject(not_found_text(command));
      return;
    }
    Invoke call{command, std::move(args), *window, webview_label, AppHandle(shared_from_this()),
                reply};
    if (!invoke_handler_ || !invoke_handler_(std::move(call))) {
      reply.reject(not_found_text(command));
    }
  } catch (const std::exception& error) {
    reply.reject("command `" + command + "` failed: " + error.what());
  } catch (...) {
    reply.reject("command `" + command + "` failed");
  }
}

}  // namespace shell::detail
