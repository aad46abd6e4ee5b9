#include <algorithm>
#include <optional>

#include "commands/commands.hpp"

namespace korvanta::commands {

namespace {

bool single_webview_window(const shell::Window& window) {
  auto labels = window.webview_labels();
  return !labels.empty() && std::ranges::all_of(labels, [&](const std::string& label) {
    return label == window.label();
  });
}

}  // namespace

void rozet(shell::Invoke& invoke) {
  // The badge is set through the calling window, which must hold only its own web view.
  if (!single_webview_window(invoke.window)) {
    invoke.reply.reject("command `rozet` needs a window with a single web view");
    return;
  }
  auto count = invoke.arg<std::uint32_t>("sayi");
  if (!count) {
    invoke.reply.reject(count.error().message);
    return;
  }
  (void)invoke.window.set_badge_count(*count == 0 ? std::nullopt
                                                  : std::optional<std::int64_t>(*count));
  invoke.reply.resolve(nullptr);
}

}  // namespace korvanta::commands
