#include "shell/plugins/window_state.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <system_error>
#include <utility>
#include <vector>

#include "shell/invoke.hpp"

namespace shell::embedded {
std::string_view window_state_page_script();
}

namespace shell::plugins {
namespace {

constexpr std::array<std::string_view, 2> kCommands = {"save_window_state", "restore_state"};

// Replaces `path` as a whole or not at all: a temporary file in the same folder, renamed over.
result<void> write_file_atomically(const std::filesystem::path& path, std::string_view text) {
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  if (error) return fail("cannot create " + path.parent_path().string() + ": " + error.message());
  std::string temp = (path.parent_path() / (path.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return fail("cannot create a file in " + path.parent_path().string());
  bool ok = true;
  for (std::size_t done = 0; ok && done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      ok = false;
    else
      done += static_cast<std::size_t>(n);
  }
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return fail("cannot write " + path.string());
  }
  return {};
}

// The restore's placement test: a monitor holds a corner of the rectangle at (x, y) with the
// record's size.
bool on_some_monitor(const std::vector<Monitor>& monitors, std::int32_t x, std::int32_t y,
                     const WindowRecord& r) {
  const std::int64_t left = x, top = y;
  const std::int64_t right = left + r.width, bottom = top + r.height;
  const std::array<std::pair<std::int64_t, std::int64_t>, 4> corners = {
      {{left, top}, {right, top}, {left, bottom}, {right, bottom}}};
  for (const auto& m : monitors) {
    const std::int64_t mx = m.position.x, my = m.position.y;
    for (const auto& [cx, cy] : corners) {
      if (cx >= mx && cx < mx + m.size.width && cy >= my && cy < my + m.size.height) return true;
    }
  }
  return false;
}

// The earlier position is where a maximized window is put back, and the restore tests only
// the current one; one that the same test rejects on today's monitors (a position from a
// monitor long gone, or from a damaged file) is not handed on to the next run. It becomes the
// recorded position, as in a first record, or the window's own when that one is off every
// monitor too. Without any monitor to test against nothing changes.
void keep_earlier_position_placeable(WindowRecord& r, const std::vector<Monitor>& monitors,
                                     const Position* now) {
  if (monitors.empty() || on_some_monitor(monitors, r.prev_x, r.prev_y, r)) return;
  if (!on_some_monitor(monitors, r.x, r.y, r) && now) {
    r.prev_x = now->x;
    r.prev_y = now->y;
    return;
  }
  r.prev_x = r.x;
  r.prev_y = r.y;
}

// The window as it is now; a query that fails keeps the default.
WindowRecord snapshot(const Window& window) {
  WindowRecord r;
  if (auto size = window.inner_size()) r.width = size->width, r.height = size->height;
  if (auto position = window.outer_position()) r.x = position->x, r.y = position->y;
  r.prev_x = r.x;
  r.prev_y = r.y;
  r.maximized = window.is_maximized().value_or(r.maximized);
  r.visible = window.is_visible().value_or(r.visible);
  r.decorated = window.is_decorated().value_or(r.decorated);
  r.fullscreen = window.is_fullscreen().value_or(r.fullscreen);
  return r;
}

unsigned flags_argument(const Invoke& invoke, unsigned fallback) {
  const auto it = invoke.args.find("flags");
  if (it == invoke.args.end() || !it->is_number_unsigned()) return fallback;
  return static_cast<unsigned>(it->get<std::uint64_t>() & WindowState::kAll);
}

}  // namespace

std::string_view WindowState::page_script() {
  return shell::embedded::window_state_page_script();
}

std::span<const std::string_view> WindowState::commands() {
  return kCommands;
}

WindowState::WindowState(std::string filename, unsigned flags)
    : filename_(std::move(filename)), flags_(flags & kAll) {}

result<void> WindowState::initialize(const AppHandle& app, const Json& config) {
  (void)config;
  std::optional<std::filesystem::path> file;
  // The file name is one name in the app's folder, never a path of its own.
  const std::filesystem::path name(filename_);
  if (!filename_.empty() && name.filename() == name && filename_ != "." && filename_ != "..") {
    if (auto folder = window_state_folder(app.config().identifier)) file = *folder / name;
  }
  WindowStateTable table;
  if (file) table = load_window_state(*file);
  std::lock_guard lock(mutex_);
  file_ = std::move(file);
  table_ = std::move(table);
  return {};
}

WindowStateTable WindowState::table() const {
  std::lock_guard lock(mutex_);
  return table_;
}

std::optional<std::filesystem::path> WindowState::file() const {
  std::lock_guard lock(mutex_);
  return file_;
}

bool WindowState::tracking(const std::string& label) const {
  std::lock_guard lock(mutex_);
  return table_.contains(label) && !restoring_.contains(label);
}

void WindowState::restore(const Window& window, unsigned flags) {
  const std::string& label = window.label();
  WindowRecord record;
  const auto app = application();
  {
    std::lock_guard lock(mutex_);
    const auto it = table_.find(label);
    if (it == table_.end() || it->second == WindowRecord{}) return;
    record = it->second;
    restoring_.insert(label);
  }
  // The window's own calls may raise Moved and Resized at once; the flag keeps them out.
  if (flags & kDecorations) (void)window.set_decorations(record.decorated);
  if ((flags & kPosition) && app && on_some_monitor(app->monitors(), record.x, record.y, record)) {
    const bool from_maximized = record.maximized && (flags & kMaximized);
    (void)window.set_position(from_maximized ? Position{record.prev_x, record.prev_y}
                                             : Position{record.x, record.y});
  }
  if ((flags & kSize) && record.width > 0 && record.height > 0) {
    (void)window.set_inner_size(Size{record.width, record.height});
  }
  if ((flags & kMaximized) && record.maximized) (void)window.maximize();
  if (flags & kFullscreen) (void)window.set_fullscreen(record.fullscreen);
  if (!(flags & kVisible) || record.visible) {
    (void)window.show();
    (void)window.set_focus();
  }
  std::lock_guard lock(mutex_);
  restoring_.erase(label);
}

void WindowState::on_window_created(const Window& window) {
  const std::string& label = window.label();
  bool known;
  {
    std::lock_guard lock(mutex_);
    const auto it = table_.find(label);
    known = it != table_.end() && it->second != WindowRecord{};
  }
  if (known) {
    restore(window, flags_);
    return;
  }
  const WindowRecord now = snapshot(window);
  {
    std::lock_guard lock(mutex_);
    table_[label] = now;
  }
  (void)window.show();
  (void)window.set_focus();
}

void WindowState::refresh(const std::string& label, const Window& window, unsigned flags) {
  const auto app = application();
  const std::vector<Monitor> monitors = app ? app->monitors() : std::vector<Monitor>{};
  const auto maximized = window.is_maximized();
  const auto minimized = window.is_minimized();
  const auto fullscreen = window.is_fullscreen();
  const auto decorated = window.is_decorated();
  const auto visible = window.is_visible();
  const auto size = window.inner_size();
  const auto position = window.outer_position();
  std::lock_guard lock(mutex_);
  const auto it = table_.find(label);
  if (it == table_.end()) return;
  WindowRecord& r = it->second;
  if ((flags & kMaximized) && maximized) r.maximized = *maximized;
  if ((flags & kFullscreen) && fullscreen) r.fullscreen = *fullscreen;
  if ((flags & kDecorations) && decorated) r.decorated = *decorated;
  if ((flags & kVisible) && visible) r.visible = *visible;
  // A maximized or minimized window's geometry is not the one to come back to.
  if (!maximized.value_or(false) && !minimized.value_or(false)) {
    if ((flags & kSize) && size && size->width > 0 && size->height > 0) {
      r.width = size->width;
      r.height = size->height;
    }
    if ((flags & kPosition) && position) {
      r.x = position->x;
      r.y = position->y;
    }
  }
  if (flags & kPosition) {
    keep_earlier_position_placeable(r, monitors, position ? &*position : nullptr);
  }
}

void WindowState::on_window_event(const Window& window, WindowEvent& event) {
  const std::string& label = window.label();
  switch (event.kind) {
    case WindowEvent::Kind::Moved: {
      if (!(flags_ & kPosition) || !tracking(label)) return;
      if (window.is_minimized().value_or(false)) return;
      std::lock_guard lock(mutex_);
      const auto it = table_.find(label);
      if (it == table_.end()) return;
      it->second.prev_x = it->second.x;
      it->second.prev_y = it->second.y;
      it->second.x = event.x;
      it->second.y = event.y;
      return;
    }
    case WindowEvent::Kind::Resized: {
      if (!(flags_ & kSize) || !tracking(label)) return;
      if (window.is_minimized().value_or(false)) return;
      // Without decorations a window filling the screen is not "maximized" in the sense that
      // matters here: its size is the one to keep.
      if (window.is_maximized().value_or(false) && window.is_decorated().value_or(true)) return;
      std::lock_guard lock(mutex_);
      const auto it = table_.find(label);
      if (it == table_.end()) return;
      it->second.width = event.width;
      it->second.height = event.height;
      return;
    }
    case WindowEvent::Kind::CloseRequested:
      if (tracking(label)) refresh(label, window, flags_);
      return;
    default:
      return;
  }
}

result<void> WindowState::save(unsigned flags) {
  std::vector<std::string> labels;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [label, record] : table_) labels.push_back(label);
  }
  if (const auto app = application()) {
    for (const auto& label : labels) {
      if (auto window = app->window(label)) refresh(label, *window, flags);
    }
  }
  std::optional<std::filesystem::path> file;
  std::string text;
  {
    std::lock_guard lock(mutex_);
    file = file_;
    text = serialize_window_state(table_);
  }
  if (!file) return fail("window-state: no per-user folder for the state file");
  return write_file_atomically(*file, text);
}

void WindowState::on_run_event(const AppHandle& app, const RunEvent& event) {
  (void)app;
  if (event.kind == RunEvent::Kind::Exit) (void)save(flags_);  // a failed write changes nothing
}

bool WindowState::handle_command(std::string_view command, Invoke& invoke) {
  if (command == "save_window_state") {
    if (auto saved = save(flags_argument(invoke, flags_)); !saved) {
      invoke.reply.reject(saved.error().message);
    } else {
      invoke.reply.resolve(nullptr);
    }
    return true;
  }
  if (command == "restore_state") {
    // Without a label the calling window is meant.
    std::optional<Window> window = invoke.window;
    if (invoke.args.contains("label")) {
      auto label = invoke.arg<std::string>("label");
      if (!label) {
        invoke.reply.reject(label.error().message);
        return true;
      }
      window = invoke.app.window(*label);
    }
    if (window) restore(*window, flags_argument(invoke, flags_));
    invoke.reply.resolve(nullptr);
    return true;
  }
  return false;
}

}  // namespace shell::plugins
