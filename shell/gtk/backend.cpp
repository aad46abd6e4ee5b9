#include "backend.hpp"

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <sys/random.h>

#include <algorithm>
#include <csignal>
#include <deque>
#include <utility>
#include <vector>

#include "cpu_painting.hpp"
#include "module.hpp"
#include "quirks.hpp"

namespace shell::embedded {
std::string_view gtk_transport_script();
std::string_view gtk_relay_script();
}  // namespace shell::embedded

namespace shell::gtk {

std::string take_error(GError* error) {
  if (!error) return "unknown error";
  std::string message = error->message ? error->message : "unknown error";
  g_error_free(error);
  return message;
}

std::shared_ptr<void> share_gobject(gpointer object) {
  if (!object) return {};
  return std::shared_ptr<void>(g_object_ref(object), [](void* p) { g_object_unref(p); });
}

namespace {

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The transport's per-launch key, from the kernel's random source.
std::string random_hex(std::size_t bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::vector<unsigned char> raw(bytes);
  std::size_t filled = 0;
  while (filled < bytes) {
    const ssize_t got = getrandom(raw.data() + filled, bytes - filled, 0);
    if (got > 0) filled += static_cast<std::size_t>(got);
  }
  std::string out;
  out.reserve(bytes * 2);
  for (unsigned char byte : raw) {
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0xfu]);
  }
  return out;
}

}  // namespace

GtkBackend::GtkBackend() : main_thread_(std::this_thread::get_id()) {}

GtkBackend::~GtkBackend() {
  {
    std::lock_guard lock(post_mutex_);
    if (drain_source_ != 0) g_source_remove(drain_source_);
    drain_source_ = 0;
  }
  for (guint& source : signal_sources_)
    if (source) g_source_remove(source);
  auto windows = std::move(windows_);
  for (auto& state : windows) {
    state->quiet = true;
    if (state->window) gtk_widget_destroy(state->window);
  }
  if (bus_) g_object_unref(bus_);
  if (idle_display_) close_idle_display(idle_display_);
}

result<void> GtkBackend::attach(detail::Core& core) {
  core_ = &core;
  main_thread_ = std::this_thread::get_id();
  const Config& config = core.context().config;

  // The X11 window class (and the Wayland app id) is the desktop-entry id.
  if (!config.identifier.empty()) g_set_prgname(config.identifier.c_str());
  if (!config.product_name.empty()) g_set_application_name(config.product_name.c_str());
  keep_gdk_off_gl();
  if (!gtk_init_check(nullptr, nullptr))
    return fail("cannot open a display: GTK could not initialise (is DISPLAY set?)");
  if (!config.identifier.empty()) gdk_set_program_class(config.identifier.c_str());
  if (GdkDisplay* display = gdk_display_get_default(); display && GDK_IS_X11_DISPLAY(display))
    display_name_ = gdk_display_get_name(display);

  if (auto made = create_web_context(); !made) return made;

  bridge_key_ = random_hex(16);
  handler_name_ = "shell";  // no secret: only the relay's world has it
  world_name_ = quirks::kBridgeWorld;
  transport_script_ =
      replace_all(std::string(shell::embedded::gtk_transport_script()), "@KEY@", bridge_key_);
  relay_script_ = replace_all(
      replace_all(std::string(shell::embedded::gtk_relay_script()), "@KEY@", bridge_key_),
      "@HANDLER@", handler_name_);

  // The system asking the application to end: an exit request through the core.
  auto on_signal = +[](gpointer data) -> gboolean {
    static_cast<GtkBackend*>(data)->core().exit(0);
    return G_SOURCE_CONTINUE;
  };
  signal_sources_[0] = g_unix_signal_add(SIGTERM, on_signal, this);
  signal_sources_[1] = g_unix_signal_add(SIGINT, on_signal, this);
  return {};
}

result<void> GtkBackend::create_web_context() {
  const std::string& id = core_->context().config.identifier;
  const std::string app_dir = id.empty() ? std::string("shell") : id;
  auto data_dir = std::filesystem::path(g_get_user_data_dir()) / app_dir;
  auto cache_dir = std::filesystem::path(g_get_user_cache_dir()) / app_dir;
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  std::filesystem::create_directories(cache_dir, ec);

  const UiProcessWithoutGl no_gl;  // the web context's creation is where WebKit opens EGL
  GObjectPtr<WebKitWebsiteDataManager> data(WEBKIT_WEBSITE_DATA_MANAGER(
      g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data_dir.c_str(),
                   "base-cache-directory", cache_dir.c_str(), nullptr)));
  // Users stay signed in to the panel across launches.
  auto cookies_file = data_dir / "cookies.sqlite";
  webkit_cookie_manager_set_persistent_storage(
      webkit_website_data_manager_get_cookie_manager(data.get()), cookies_file.c_str(),
      WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);

  context_.reset(webkit_web_context_new_with_website_data_manager(data.get()));
  if (!context_) return fail("cannot create the web context");
  // Remote content: the web process stays in WebKit's sandbox where the system provides one.
  webkit_web_context_set_sandbox_enabled(context_.get(), TRUE);

  register_local_scheme();
  connect_download_signals();
  return {};
}

bool GtkBackend::on_main_thread() const {
  return std::this_thread::get_id() == main_thread_;
}

void GtkBackend::post(std::function<void()> fn) {
  {
    std::lock_guard lock(post_mutex_);
    if (loop_state_ != LoopState::Ended) {
      posted_.push_back(std::move(fn));
      schedule_drain_locked();
      return;
    }
  }
  // The loop is gone: the call is dropped, and its captures go with it (outside the lock).
  fn = nullptr;
}

void GtkBackend::schedule_drain_locked() {
  if (drain_source_ != 0) return;
  drain_source_ = g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        static_cast<GtkBackend*>(data)->drain();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

void GtkBackend::drain() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(post_mutex_);
    drain_source_ = 0;
    batch.swap(posted_);
  }
  for (auto& fn : batch) {
    if (fn) fn();
    fn = nullptr;
  }
}

int GtkBackend::run(std::function<void()> ready) {
  {
    std::lock_guard lock(post_mutex_);
    if (!quit_before_run_) {
      loop_state_ = LoopState::Running;
      posted_.push_front(std::move(ready));  // the loop's first work
      schedule_drain_locked();
    }
  }
  if (!quit_before_run_) {
    running_ = true;
    gtk_main();
    running_ = false;
  }
  discard_unfinished_downloads();
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(post_mutex_);
    loop_state_ = LoopState::Ended;
    dropped.swap(posted_);
    if (drain_source_ != 0) g_source_remove(drain_source_);
    drain_source_ = 0;
  }
  dropped.clear();
  return exit_code_;
}

void GtkBackend::quit(int code) {
  exit_code_ = code;
  if (running_)
    gtk_main_quit();
  else
    quit_before_run_ = true;
}

std::shared_ptr<WindowState> GtkBackend::find_by_view(WebKitWebView* view) const {
  for (const auto& state : windows_)
    if (state->view == view) return state;
  return nullptr;
}

std::shared_ptr<WindowState> GtkBackend::find_by_content(WebKitUserContentManager* content) const {
  for (const auto& state : windows_)
    if (state->content == content) return state;
  return nullptr;
}

std::optional<Window> GtkBackend::window_handle(const std::string& label) const {
  return core_->window(label);
}

void GtkBackend::forget_window(WindowState& state) {
  auto it = std::find_if(windows_.begin(), windows_.end(),
                         [&](const auto& s) { return s.get() == &state; });
  if (it == windows_.end()) return;
  auto keep = *it;  // the state outlives this call even if the core drops its handle
  windows_.erase(it);
  if (!state.quiet) {
    WindowEvent event{WindowEvent::Kind::Destroyed};
    core_->window_event(state.label(), event);
  }
}

void GtkBackend::hide_all_windows() {
  for (const auto& state : windows_)
    if (state->window) gtk_widget_hide(state->window);
}

std::vector<Monitor> GtkBackend::monitors() const {
  std::vector<Monitor> out;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return out;
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle geometry;
    gdk_monitor_get_geometry(monitor, &geometry);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    out.push_back(Monitor{Position{geometry.x * scale, geometry.y * scale},
                          Size{static_cast<std::uint32_t>(geometry.width * scale),
                               static_cast<std::uint32_t>(geometry.height * scale)},
                          static_cast<double>(scale)});
  }
  return out;
}

}  // namespace shell::gtk

extern "C" shell::detail::Backend* shell_gtk_backend_create() {
  return new shell::gtk::GtkBackend();
}
