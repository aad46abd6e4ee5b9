// The GTK 3 + WebKitGTK backend's own types. Only shell/gtk sees this header.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/detail/backend.hpp"
#include "shell/detail/core.hpp"
#include "shell/menu.hpp"
#include "shell/result.hpp"
#include "shell/window.hpp"

namespace shell::gtk {

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// The message of `error`, which is freed.
std::string take_error(GError* error);
// A shared_ptr owning one reference of a GObject, for values that leave the backend.
std::shared_ptr<void> share_gobject(gpointer object);

class GtkBackend;

// An accelerator bound on a window: the level-0 keyval of the key plus the modifiers.
struct BoundAccel {
  guint keyval = 0;
  GdkModifierType mods = GdkModifierType(0);
  std::function<void()> action;
};

// The GTK side of one window. Owned jointly by the backend's window list and the core's
// BackendWindow; signal handlers hold a raw pointer, valid until the widgets are destroyed.
struct WindowState {
  GtkBackend* backend = nullptr;
  WindowBuilder::Options options;  // what the window was built with
  GtkWidget* window = nullptr;     // null once destroyed
  GtkWidget* box = nullptr;
  GtkWidget* menubar = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  GdkWindowState wm_state = GdkWindowState(0);
  bool focused = false;
  // The URI of the document the page's scripts run in: see quirks::kActiveUriLeadsCommit.
  std::string committed_uri;
  bool provisional = false;
  // Counts committed documents: a reply is delivered only to the document that made the call.
  std::uint64_t document_generation = 0;
  // Whether the navigation hook has had its say on the main frame's pending navigation: see
  // quirks::kNoFrameOnNavigationAction.
  bool navigation_asked = false;
  gint64 last_reload_after_crash = 0;  // monotonic µs
  bool quiet = false;                  // set while the core itself tears the window down
  std::optional<Position> last_position;
  std::optional<Size> last_size;
  std::vector<BoundAccel> accels;

  const std::string& label() const { return options.label; }
  bool alive() const { return window != nullptr; }
  int scale() const { return window ? gtk_widget_get_scale_factor(window) : 1; }
};

// The user data of every signal a window connects.
inline WindowState* state_of(gpointer data) {
  return static_cast<WindowState*>(data);
}

// Views paint on the CPU where there is no render node (window.cpp).
void set_rendering_policy(WebKitWebView* view);
// The navigation hook, new-window requests and the window.open() probe (navigation.cpp).
void connect_navigation_policy(WindowState& state);
// Keeps committed_uri, provisional and document_generation current (bridge.cpp).
void track_committed_document(WindowState& state);
// Runs the window's accelerators on key presses (menu.cpp).
void connect_accelerators(WindowState& state);

class GtkWindowHandle final : public detail::BackendWindow {
 public:
  explicit GtkWindowHandle(std::shared_ptr<WindowState> state) : s_(std::move(state)) {}
  ~GtkWindowHandle() override;

  void show() override;
  void hide() override;
  void minimize() override;
  void unminimize() override;
  void maximize() override;
  void unmaximize() override;
  void focus() override;
  void set_fullscreen(bool on) override;
  void set_decorations(bool on) override;
  void request_close() override;
  void destroy() override;

  bool is_focused() const override;
  bool is_fullscreen() const override;
  bool is_visible() const override;
  bool is_minimized() const override;
  bool is_maximized() const override;
  bool is_decorated() const override;

  Size inner_size() const override;
  Position outer_position() const override;
  void set_inner_size(Size size) override;
  void set_position(Position position) override;
  double scale_factor() const override;

  std::optional<std::string> uri() const override;
  result<void> eval(const std::string& script) override;
  result<void> navigate(const std::string& url) override;
  result<void> set_zoom(double factor) override;

 private:
  std::shared_ptr<WindowState> s_;
};

class GtkBackend final : public detail::Backend {
 public:
  GtkBackend();
  ~GtkBackend() override;

  result<void> attach(detail::Core& core) override;
  bool on_main_thread() const override;
  void post(std::function<void()> fn) override;
  int run(std::function<void()> ready) override;
  void quit(int code) override;

  result<std::unique_ptr<detail::BackendWindow>> create_window(
      const WindowBuilder::Options& options) override;
  result<void> set_menu(const Menu& menu) override;
  std::vector<Monitor> monitors() const override;

  result<void> open_uri(const std::string& uri) override;
  result<void> notify(const Notification& notification) override;
  result<void> set_badge(std::optional<std::int64_t> count) override;
  double idle_seconds() override;
  std::optional<std::filesystem::path> downloads_dir() override;

  // Within the backend (main thread unless said otherwise).
  detail::Core& core() { return *core_; }
  WebKitWebContext* web_context() const { return context_.get(); }
  std::shared_ptr<WindowState> find_by_view(WebKitWebView* view) const;
  // An open window's view whose web process a new window joins, or null for the first.
  WebKitWebView* shared_process_view() const;
  std::shared_ptr<WindowState> find_by_content(WebKitUserContentManager* content) const;
  std::optional<Window> window_handle(const std::string& label) const;
  // Called from the window's destroy handler: forgets it and tells the core.
  void forget_window(WindowState& state);
  void hide_all_windows();
  // Rebuilds the window's menu bar and accelerators from the current menu.
  void install_menu(WindowState& state);
  // Downloads under way, so that those the loop leaves unfinished give their names back.
  void track_download(WebKitDownload* download);
  void untrack_download(WebKitDownload* download);

 private:
  result<void> create_web_context();
  void register_local_scheme();
  void answer_local_request(WebKitURISchemeRequest* request);
  void connect_download_signals();
  void discard_unfinished_downloads();
  static void close_idle_display(void* display);
  void install_bridge(WindowState& state);
  void connect_window_signals(WindowState& state);
  void connect_view_signals(WindowState& state);
  GDBusConnection* session_bus();
  void schedule_drain_locked();
  void drain();

  detail::Core* core_ = nullptr;
  std::thread::id main_thread_;
  GObjectPtr<WebKitWebContext> context_;
  std::vector<std::shared_ptr<WindowState>> windows_;  // main thread only
  std::optional<Menu> menu_;                           // main thread only
  std::vector<GObjectPtr<WebKitDownload>> downloads_;  // main thread only: not finished yet
  std::string bridge_key_;
  std::string handler_name_;
  std::string world_name_;
  std::string display_name_;  // set once at attach
  std::string transport_script_;
  std::string relay_script_;
  int exit_code_ = 0;
  bool quit_before_run_ = false;
  bool running_ = false;
  guint signal_sources_[2] = {0, 0};

  enum class LoopState { BeforeRun, Running, Ended };
  std::mutex post_mutex_;  // guards the three below
  std::deque<std::function<void()>> posted_;
  LoopState loop_state_ = LoopState::BeforeRun;
  guint drain_source_ = 0;

  std::mutex bus_mutex_;  // guards the two below
  GDBusConnection* bus_ = nullptr;
  bool bus_tried_ = false;

  std::mutex idle_mutex_;         // guards the two below
  void* idle_display_ = nullptr;  // a Display* of its own, so any thread may ask
  bool idle_tried_ = false;
};

}  // namespace shell::gtk
