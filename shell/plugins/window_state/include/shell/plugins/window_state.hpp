// Window state: each window's size, position and state, saved at exit and restored when a
// window of the same label is created again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "shell/plugin.hpp"

namespace shell::plugins {

struct WindowRecord {
  std::uint32_t width = 0;  // inner size, physical pixels
  std::uint32_t height = 0;
  std::int32_t x = 0;  // outer position, physical pixels
  std::int32_t y = 0;
  std::int32_t prev_x = 0;  // the position before the last recorded move
  std::int32_t prev_y = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;
  friend bool operator==(const WindowRecord&, const WindowRecord&) = default;
};

using WindowStateTable = std::map<std::string, WindowRecord, std::less<>>;

// The file's table. Empty when the text does not parse, or when any record lacks one of the
// ten members, repeats one or has one of the wrong type; other members are ignored.
WindowStateTable parse_window_state(std::string_view text);
// Far beyond any real table (a record takes some 200 bytes); a bigger file is not read.
inline constexpr std::uintmax_t kMaxWindowStateFileSize = 1u << 20;
// The table of the file at `file`. Empty when it cannot be opened, is no regular file (links
// are followed), holds more than kMaxWindowStateFileSize bytes, cannot be read to its end or
// does not parse. Never blocks, not even on a FIFO.
WindowStateTable load_window_state(const std::filesystem::path& file);
// Pretty-printed with two-space indentation, members in record order, no final newline.
std::string serialize_window_state(const WindowStateTable& table);

// $XDG_STATE_HOME (when set and absolute, else $HOME/.local/state) / identifier; nothing when
// neither gives an absolute folder.
std::optional<std::filesystem::path> window_state_folder(std::string_view identifier);

class WindowState final : public Plugin {
 public:
  static constexpr std::string_view kName = "window-state";
  enum Flags : unsigned {
    kSize = 1,
    kPosition = 2,
    kMaximized = 4,
    kVisible = 8,
    kDecorations = 16,
    kFullscreen = 32,
    kAll = 63,
  };

  explicit WindowState(std::string filename = ".window-state.json", unsigned flags = kAll);

  std::string_view name() const override { return kName; }
  // Reads the file, once.
  result<void> initialize(const AppHandle& app, const Json& config) override;
  // Restores a known window, or records a new one; then shows and focuses it.
  void on_window_created(const Window& window) override;
  void on_window_event(const Window& window, WindowEvent& event) override;
  // Exit: refreshes the open windows' records and writes the file.
  void on_run_event(const AppHandle& app, const RunEvent& event) override;
  bool handle_command(std::string_view command, Invoke& invoke) override;

  // Refreshes the records of the windows still open and writes the whole table.
  result<void> save(unsigned flags);
  // Applies the window's record, if it has one that is not the default.
  void restore(const Window& window, unsigned flags);

  WindowStateTable table() const;  // a copy
  std::optional<std::filesystem::path> file() const;

  static std::string_view page_script();
  static std::span<const std::string_view> commands();

 private:
  void refresh(const std::string& label, const Window& window, unsigned flags);
  bool tracking(const std::string& label) const;  // in the table and not being restored

  const std::string filename_;
  const unsigned flags_;
  mutable std::mutex mutex_;
  WindowStateTable table_;
  std::set<std::string, std::less<>> restoring_;
  std::optional<std::filesystem::path> file_;
};

}  // namespace shell::plugins
