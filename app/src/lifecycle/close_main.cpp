#include <chrono>
#include <thread>

#include "korvanta.hpp"
#include "lifecycle/detached_thread.hpp"

namespace korvanta {

void on_window_event(const shell::Window& window, shell::WindowEvent& event) {
  if (event.kind != shell::WindowEvent::Kind::CloseRequested || window.label() != "main") return;
  // Closing the main window only hides it: the program lives on until Quit.
  event.prevent_close();
  auto fullscreen = window.is_fullscreen();
  if (fullscreen && *fullscreen) {
    (void)window.set_fullscreen(false);
    spawn_detached([copy = window] { hide_after_fullscreen_exit(copy); });
  } else {
    (void)window.hide();
  }
}

void hide_after_fullscreen_exit(shell::Window window) {
  // Hiding while the full-screen animation runs leaves an empty full-screen space behind.
  std::this_thread::sleep_for(std::chrono::milliseconds(900));
  (void)window.hide();
}

}  // namespace korvanta
