#include "commands/commands.hpp"
#include "korvanta.hpp"

namespace korvanta::commands {

namespace {

void open_panel_window(const shell::Invoke& invoke) {
  auto text = invoke.arg<std::string>("url");
  if (!text) return invoke.reply.reject(text.error().message);
  auto url = web::Url::parse(*text);
  if (!url) return invoke.reply.reject("Geçersiz adres");
  // Tested on the parser's normalised form, so "HTTPS://HOST" counts as an app URL.
  if (!is_app_url(*url)) return invoke.reply.reject("Yalnızca panel sayfaları açılabilir");
  auto window = open_app_window(invoke.app, std::move(*url));
  if (!window) return invoke.reply.reject(window.error().message);
  invoke.reply.resolve(nullptr);
}

}  // namespace

void pencere(shell::Invoke& invoke) {
  // Building a window waits for the main thread, which may be the caller: run it as a task.
  auto app = invoke.app;  // the task takes the invocation, handle included
  app.spawn([task = std::move(invoke)] { open_panel_window(task); });
}

void tarayici(shell::Invoke& invoke) {
  auto text = invoke.arg<std::string>("url");
  if (!text) return invoke.reply.reject(text.error().message);
  open_external(invoke.app, *text);
  invoke.reply.resolve(nullptr);
}

void guncelle(shell::Invoke& invoke) {
  auto app = invoke.app;  // the task takes the invocation, handle included
  app.spawn([task = std::move(invoke)]() mutable { update_command(std::move(task)); });
}

}  // namespace korvanta::commands
