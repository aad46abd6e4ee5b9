#include "korvanta.hpp"

namespace korvanta {

void show_main_window(const shell::AppHandle& app) {
  auto main = app.window("main");
  if (!main) return;
  // Each step is worth trying even when the one before failed.
  (void)main->show();
  (void)main->unminimize();
  (void)main->set_focus();
}

void on_run_event(const shell::AppHandle& app, shell::RunEvent& event) {
  // An exit request is left alone on purpose: Quit must end the program.
  if (event.kind == shell::RunEvent::Kind::Reopen) show_main_window(app);
}

void on_second_instance(const shell::AppHandle& app, std::vector<std::string> args,
                        std::string cwd) {
  // A second launch only brings the running copy forward; its arguments carry nothing for us.
  (void)args;
  (void)cwd;
  show_main_window(app);
}

}  // namespace korvanta
