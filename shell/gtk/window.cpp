// Windows: a GtkWindow with an optional menu bar above one WebKitWebView.
#include <gdk/gdkx.h>

#include <cmath>
#include <string>

#include "backend.hpp"
#include "quirks.hpp"

namespace shell::gtk {

namespace {

// A crashed web process leaves the view blank: say why on stderr, and load the page again
// unless it crashed moments ago too (a page that kills its process at load would loop).
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
  // state_of recovers the WindowState that connect_view_signals passed as the signal's user data.
  WindowState& s = *state_of(data);
  const bool crashed = reason == WEBKIT_WEB_PROCESS_CRASHED;
  g_printerr("%s: the web process of window '%s' ended (%s)\n",
             s.backend->core().context().package.package_name.c_str(), s.label().c_str(),
             crashed                                              ? "crashed"
             : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit"
                                                                  : "terminated by the app");
  // An ending requested through the API is only logged and never reloaded. Crashes and
  // memory-limit exits both go on to the reload check.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  // Zero in last_reload_after_crash means no reload has happened yet. A skipped reload does not
  // move the timestamp. Example: a reload, then a crash 4 s later, gives no reload; a crash 11 s
  // after the reload does reload.
  const gint64 now = g_get_monotonic_time();
  if (s.last_reload_after_crash != 0 && now - s.last_reload_after_crash < 10 * G_USEC_PER_SEC)
    return;
  s.last_reload_after_crash = now;
  webkit_web_view_reload(view);
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  WindowState& s = *state_of(data);
  // The window is looked up before the core handles the event, so that alive() can afterwards tell
  // whether the core has already destroyed it.
  auto keep = s.backend->find_by_view(s.view);
  WindowEvent event{WindowEvent::Kind::CloseRequested};
  s.backend->core().window_event(s.label(), event);
  // Returning TRUE stops GTK's default delete handling, so the window stays open.
  if (event.close_prevented()) return TRUE;
  // The core destroys the window when nothing prevented the close; if it has not done so
  // yet, GTK's default handler does.
  return keep && keep->alive() ? FALSE : TRUE;
}

void on_destroy(GtkWidget* widget, gpointer data) {
  WindowState* s = state_of(data);
  // Every handler bound to this state is disconnected first, on the window, the view and the
  // content manager. No later signal from the dying widgets can then reach `s` once it is
  // released.
  g_signal_handlers_disconnect_by_data(widget, s);
  if (s->view) g_signal_handlers_disconnect_by_data(s->view, s);
  // The content manager is kept in a local because `s` may be freed by forget_window. Its
  // reference, taken by webkit_user_content_manager_new in create_window, is dropped only after
  // that call.
  WebKitUserContentManager* content = s->content;
  if (content) g_signal_handlers_disconnect_by_data(content, s);
  // With these pointers null, every GtkWindowHandle method that checks s_->window or s_->view
  // becomes a no-op or reports failure.
  s->window = nullptr;
  s->box = nullptr;
  s->menubar = nullptr;
  s->view = nullptr;
  s->content = nullptr;
  s->accels.clear();
  s->backend->forget_window(*s);  // `s` may be gone after this
  if (content) g_object_unref(content);
}

gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
  WindowState& s = *state_of(data);
  // GTK gives logical pixels, and the core gets them multiplied by the widget's scale factor.
  // Example: a 800×600 window at scale 2 is reported as 1600×1200.
  const int scale = gtk_widget_get_scale_factor(widget);
  int x = 0, y = 0, w = 0, h = 0;
  gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
  gtk_window_get_size(GTK_WINDOW(widget), &w, &h);
  const Position position{x * scale, y * scale};
  const Size size{static_cast<std::uint32_t>(w * scale), static_cast<std::uint32_t>(h * scale)};
  const std::string label = s.label();
  // configure-event fires for both kinds of change. Only values that differ from the cached ones
  // are reported, a move before a resize, and the cache is updated before either event goes out.
  const bool moved = s.last_position != position;
  const bool resized = s.last_size != size;
  s.last_position = position;
  s.last_size = size;
  detail::Core& core = s.backend->core();
  if (moved) {
    WindowEvent event{WindowEvent::Kind::Moved};
    event.x = position.x;
    event.y = position.y;
    core.window_event(label, event);
  }
  if (resized) {
    WindowEvent event{WindowEvent::Kind::Resized};
    event.width = size.width;
    event.height = size.height;
    core.window_event(label, event);
  }
  return FALSE;
}

gboolean on_focus(GtkWidget*, GdkEventFocus* focus, gpointer data) {
  WindowState& s = *state_of(data);
  const bool in = focus->in != 0;
  // Repeated focus events in the same direction are dropped, so the core only sees Focused and
  // Unfocused when the state flips.
  if (s.focused == in) return FALSE;
  s.focused = in;
  WindowEvent event{in ? WindowEvent::Kind::Focused : WindowEvent::Kind::Unfocused};
  const std::string label = s.label();
  s.backend->core().window_event(label, event);
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  // The cached bits are what is_fullscreen and is_minimized read. Until the first
  // window-state-event they are zero, so both report false.
  state_of(data)->wm_state = event->new_window_state;
  return FALSE;
}

}  // namespace

// See quirks::has_render_node.
void set_rendering_policy(WebKitWebView* view) {
  if (!quirks::has_render_node()) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
}

void GtkBackend::connect_window_signals(WindowState& state) {
  // Every handler gets the same state pointer, which lets on_destroy remove them all with
  // disconnect-by-data.
  g_signal_connect(state.window, "delete-event", G_CALLBACK(on_delete), &state);
  g_signal_connect(state.window, "destroy", G_CALLBACK(on_destroy), &state);
  g_signal_connect(state.window, "configure-event", G_CALLBACK(on_configure), &state);
  g_signal_connect(state.window, "focus-in-event", G_CALLBACK(on_focus), &state);
  g_signal_connect(state.window, "focus-out-event", G_CALLBACK(on_focus), &state);
  g_signal_connect(state.window, "window-state-event", G_CALLBACK(on_window_state), &state);
  connect_accelerators(state);
}

void GtkBackend::connect_view_signals(WindowState& state) {
  // First: its load-failed handler lets the navigation policy's run, which may stop the signal.
  track_committed_document(state);
  connect_navigation_policy(state);
  g_signal_connect(state.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                   &state);
}

// Every window of the application shows the same panel, so further windows join the web
// process of an open one instead of starting their own with its sandbox helpers: a further
// window then costs about 40% of the memory it did. The price: a long-running script in one
// window stalls the others until it ends. Each view keeps its own settings and content
// manager; if the process dies, every view reloads (on_web_process_terminated), each in a
// new process.
WebKitWebView* GtkBackend::shared_process_view() const {
  // The first alive window with a view is picked, in creation order. When there is none the result
  // is null, and create_window builds the view on context_ instead.
  for (const auto& state : windows_)
    if (state->alive() && state->view) return state->view;
  return nullptr;
}

result<std::unique_ptr<detail::BackendWindow>> GtkBackend::create_window(
    const WindowBuilder::Options& options) {
  // A null context_ means attach has not set up the backend, so no view could be created.
  if (!context_) return fail("the GTK backend is not attached");
  // The state is shared: windows_ holds it for lookups and signal handlers, and the returned
  // handle holds it for the core.
  auto state = std::make_shared<WindowState>();
  state->backend = this;
  state->options = options;

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), options.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(std::lround(options.width)),
                              static_cast<int>(std::lround(options.height)));
  // Geometry hints are set only when a minimum is given, and a missing side becomes 0. lround
  // rounds half away from zero, so 799.5 becomes 800.
  if (options.min_width || options.min_height) {
    GdkGeometry geometry{};
    geometry.min_width = static_cast<int>(std::lround(options.min_width.value_or(0)));
    geometry.min_height = static_cast<int>(std::lround(options.min_height.value_or(0)));
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  if (options.center) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window), box);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // A view built with related-view joins that view's web process and context, so "web-context" is
  // passed only when there is no related view.
  WebKitWebView* related = shared_process_view();
  auto* view =
      WEBKIT_WEB_VIEW(related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                             "user-content-manager", content, nullptr)
                              : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                             "user-content-manager", content, nullptr));
  webkit_settings_set_javascript_can_open_windows_automatically(webkit_web_view_get_settings(view),
                                                                quirks::kLetScriptsRequestWindows);
  set_rendering_policy(view);
  // The view is packed at the end with expand and fill, so it takes all the space the box does not
  // give to other children.
  gtk_box_pack_end(GTK_BOX(box), GTK_WIDGET(view), TRUE, TRUE, 0);
  gtk_widget_show(GTK_WIDGET(view));
  gtk_widget_show(box);

  // The state is filled in and registered before the bridge, signal handlers and menu are
  // installed, so that those steps find the window's widgets.
  state->window = window;
  state->box = box;
  state->view = view;
  state->content = content;
  windows_.push_back(state);

  install_bridge(*state);
  connect_window_signals(*state);
  connect_view_signals(*state);
  if (menu_) install_menu(*state);

  // App pages are turned into a URL by the core's local_url, and external URLs are loaded by their
  // href.
  const std::string url = options.url.is_app() ? core_->local_url(options.url.app_path)
                                               : options.url.external_url->href();
  webkit_web_view_load_uri(view, url.c_str());
  return std::make_unique<GtkWindowHandle>(std::move(state));
}

// --- GtkWindowHandle ---------------------------------------------------------------------

GtkWindowHandle::~GtkWindowHandle() {
  if (s_->window) {
    // quiet is set before the destroy, so on_destroy, which runs inside gtk_widget_destroy, sees
    // it.
    s_->quiet = true;  // the core is already letting go of this window
    gtk_widget_destroy(s_->window);
  }
}

void GtkWindowHandle::show() {
  // The window is shown and then presented, so a hidden window is also raised and given focus.
  if (!s_->window) return;
  gtk_widget_show(s_->window);
  gtk_window_present(GTK_WINDOW(s_->window));
}

void GtkWindowHandle::hide() {
  if (s_->window) gtk_widget_hide(s_->window);
}

void GtkWindowHandle::minimize() {
  if (s_->window) gtk_window_iconify(GTK_WINDOW(s_->window));
}

void GtkWindowHandle::unminimize() {
  if (s_->window) gtk_window_deiconify(GTK_WINDOW(s_->window));
}

void GtkWindowHandle::maximize() {
  if (s_->window) gtk_window_maximize(GTK_WINDOW(s_->window));
}

void GtkWindowHandle::unmaximize() {
  if (s_->window) gtk_window_unmaximize(GTK_WINDOW(s_->window));
}

void GtkWindowHandle::focus() {
  if (!s_->window) return;
  // GDK_CURRENT_TIME stays as the timestamp on non-X11 displays, where no server time is fetched.
  guint32 time = GDK_CURRENT_TIME;
  // A real server timestamp, so the window manager's focus-stealing guard lets it through.
  if (GdkWindow* gdk_window = gtk_widget_get_window(s_->window);
      gdk_window && GDK_IS_X11_WINDOW(gdk_window))
    time = gdk_x11_get_server_time(gdk_window);
  gtk_window_present_with_time(GTK_WINDOW(s_->window), time);
}

void GtkWindowHandle::set_fullscreen(bool on) {
  if (!s_->window) return;
  if (on)
    gtk_window_fullscreen(GTK_WINDOW(s_->window));
  else
    gtk_window_unfullscreen(GTK_WINDOW(s_->window));
}

void GtkWindowHandle::set_decorations(bool on) {
  if (s_->window) gtk_window_set_decorated(GTK_WINDOW(s_->window), on);
}

void GtkWindowHandle::request_close() {
  if (s_->window) gtk_window_close(GTK_WINDOW(s_->window));
}

void GtkWindowHandle::destroy() {
  // The destroy handler reports Destroyed, and the core may drop this object in it.
  if (GtkWidget* window = s_->window) gtk_widget_destroy(window);
}

bool GtkWindowHandle::is_focused() const {
  return s_->window && gtk_window_is_active(GTK_WINDOW(s_->window));
}

bool GtkWindowHandle::is_fullscreen() const {
  // wm_state is only updated by on_window_state, so this follows the last state the window manager
  // reported.
  return s_->window && (s_->wm_state & GDK_WINDOW_STATE_FULLSCREEN);
}

bool GtkWindowHandle::is_visible() const {
  return s_->window && gtk_widget_get_visible(s_->window);
}

bool GtkWindowHandle::is_minimized() const {
  return s_->window && (s_->wm_state & GDK_WINDOW_STATE_ICONIFIED);
}

bool GtkWindowHandle::is_maximized() const {
  return s_->window && gtk_window_is_maximized(GTK_WINDOW(s_->window));
}

bool GtkWindowHandle::is_decorated() const {
  return s_->window && gtk_window_get_decorated(GTK_WINDOW(s_->window));
}

Size GtkWindowHandle::inner_size() const {
  if (!s_->window) return {};
  int w = 0, h = 0;
  gtk_window_get_size(GTK_WINDOW(s_->window), &w, &h);
  const int scale = s_->scale();
  // Logical size times scale gives physical pixels, the same units on_configure reports.
  return Size{static_cast<std::uint32_t>(w * scale), static_cast<std::uint32_t>(h * scale)};
}

Position GtkWindowHandle::outer_position() const {
  if (!s_->window) return {};
  int x = 0, y = 0;
  gtk_window_get_position(GTK_WINDOW(s_->window), &x, &y);
  const int scale = s_->scale();
  return Position{x * scale, y * scale};
}

void GtkWindowHandle::set_inner_size(Size size) {
  if (!s_->window) return;
  const int scale = s_->scale();
  // Physical pixels are divided by the scale with integer truncation and clamped to at least 1.
  // Example: a width of 1001 at scale 2 becomes 500, so inner_size then reads back 1000.
  gtk_window_resize(GTK_WINDOW(s_->window), std::max(1, static_cast<int>(size.width) / scale),
                    std::max(1, static_cast<int>(size.height) / scale));
}

void GtkWindowHandle::set_position(Position position) {
  if (!s_->window) return;
  const int scale = s_->scale();
  // Integer division truncates toward zero, so at scale 2, x = -3 moves to logical -1.
  gtk_window_move(GTK_WINDOW(s_->window), position.x / scale, position.y / scale);
}

double GtkWindowHandle::scale_factor() const {
  return s_->scale();
}

std::optional<std::string> GtkWindowHandle::uri() const {
  if (!s_->view) return std::nullopt;
  const char* uri = webkit_web_view_get_uri(s_->view);
  if (!uri) return std::nullopt;
  return std::string(uri);
}

result<void> GtkWindowHandle::eval(const std::string& script) {
  if (!s_->view) return fail("the window's web view is gone");
  // The script is started with no cancellable and no callback, so its result and any error are
  // dropped. Success here only means that the evaluation was started.
  webkit_web_view_evaluate_javascript(s_->view, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
  return {};
}

result<void> GtkWindowHandle::navigate(const std::string& url) {
  if (!s_->view) return fail("the window's web view is gone");
  webkit_web_view_load_uri(s_->view, url.c_str());
  return {};
}

result<void> GtkWindowHandle::set_zoom(double factor) {
  if (!s_->view) return fail("the window's web view is gone");
  // The negated comparison also rejects NaN, not just zero and negative factors.
  if (!(factor > 0)) return fail("zoom factor must be positive");
  webkit_web_view_set_zoom_level(s_->view, factor);
  return {};
}

}  // namespace shell::gtk
