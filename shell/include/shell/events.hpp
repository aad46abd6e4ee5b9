// Run events (the application's life) and window events.
#pragma once

#include <cstdint>
#include <optional>

namespace shell {

struct RunEvent {
  enum class Kind { Ready, ExitRequested, Exit, Reopen };
  explicit RunEvent(Kind event_kind, std::optional<int> code = std::nullopt,
                    bool visible_windows = false)
      : kind(event_kind), exit_code(code), has_visible_windows(visible_windows) {}
  Kind kind;
  std::optional<int> exit_code;      // ExitRequested, Exit
  bool has_visible_windows = false;  // Reopen

  void prevent_exit() { exit_prevented_ = true; }  // ExitRequested only
  bool exit_prevented() const { return exit_prevented_; }

 private:
  bool exit_prevented_ = false;
};

struct WindowEvent {
  enum class Kind { CloseRequested, Destroyed, Focused, Unfocused, Moved, Resized };
  explicit WindowEvent(Kind event_kind) : kind(event_kind) {}
  Kind kind;
  std::int32_t x = 0, y = 0;            // Moved: new outer position, physical pixels
  std::uint32_t width = 0, height = 0;  // Resized: new inner size, physical pixels

  void prevent_close() { close_prevented_ = true; }  // CloseRequested only
  bool close_prevented() const { return close_prevented_; }

 private:
  bool close_prevented_ = false;
};

}  // namespace shell
