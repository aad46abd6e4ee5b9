// Windows: a GtkWindow with an optional menu bar above one WebKitWebView.
#include <gdk/gdkx.h>

#include <cmath>
#include <string>

#include "backend.hpp"
#include "downloads.hpp"
#include "quirks.hpp"

namespace shell::gtk {

namespace {

WindowState* state_of(gpointer data) {
  return static_cast<WindowState*>(data);
}

std::optional<web::Url> parse_url(const char* uri) {
  if (!uri) return std::nullopt;
  auto url = web::Url::parse(uri);
  if (!url) return std::nullopt;
  return std::move(*url);
}

NewWindowFeatures features_of(WebKitWebView* opener) {
  NewWindowFeatures features;
  features.opener = share_gobject(opener);
  features.configuration = share_gobject(webkit_web_view_get_settings(opener));
  return features;
}

// Asks the window's new-window hook; the shell never lets WebKit open a view of its own.
void request_new_window(WindowState& s, const char* uri, NewWindowFeatures features) {
  auto url = parse_url(uri);
  if (!url || !s.options.new_window) return;
  (void)s.options.new_window(*url, std::move(features));
}

bool navigation_allowed(WindowState& s, const char* uri) {
  if (!s.options.navigation) return true;
  auto url = parse_url(uri);
  if (!url) return true;  // WebKit refuses what it cannot parse itself
  return s.options.navigation(*url);
}

// The main frame's pending navigation asks the hook once, at whichever of its response or its
// failure comes first (see quirks::kNoFrameOnNavigationAction).
bool main_frame_navigation_allowed(WindowState& s, const char* uri) {
  if (s.navigation_asked) return true;
  s.navigation_asked = true;
  return navigation_allowed(s, uri);
}

// See quirks::has_render_node.
void set_rendering_policy(WebKitWebView* view) {
  static const bool composite = quirks::has_render_node();
  if (!composite) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
}

bool is_local_uri(const char* uri) {
  const std::string prefix = std::string(detail::Core::kLocalScheme) + ":";
  return uri && g_str_has_prefix(uri, prefix.c_str());
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  WindowState& s = *state_of(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      const guint mods = webkit_navigation_action_get_modifiers(action);
      const bool link = webkit_navigation_action_get_navigation_type(action) ==
                        WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
      // A Ctrl/Shift or middle click on a link asks for a new window, as in browsers.
      if (link && ((mods & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0 ||
                   webkit_navigation_action_get_mouse_button(action) == 2)) {
        webkit_policy_decision_ignore(decision);
        request_new_window(s, uri, features_of(view));
        return TRUE;
      }
      // See quirks::kNoFrameOnNavigationAction: fetched navigations are asked later.
      if (uri && !quirks::fetched_scheme(uri) && !is_local_uri(uri) &&
          !navigation_allowed(s, uri)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      webkit_policy_decision_ignore(decision);
      request_new_window(s, uri, features_of(view));
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
      const char* uri =
          webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
      if (!main_frame_navigation_allowed(s, uri)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      if (download_unshowable(response)) return TRUE;
      return FALSE;  // WebKit's own handling: show, or download an attachment
    }
    default:
      return FALSE;
  }
}

// A short-lived view that only collects what window.open() asked for (see
// quirks::kWindowFeaturesOnlyOnNewView); it never loads anything and is destroyed as soon as
// the new-window hook has been asked.
struct FeatureProbe {
  GtkBackend* backend = nullptr;
  WebKitWebView* opener = nullptr;  // a reference of ours
  WebKitWebView* view = nullptr;    // a reference of ours
  std::string uri;
  guint timeout = 0;
  bool asked = false;
};

void finish_probe(FeatureProbe* probe, bool with_geometry) {
  if (probe->asked) return;
  probe->asked = true;
  if (probe->timeout) g_source_remove(probe->timeout);
  probe->timeout = 0;
  NewWindowFeatures features = features_of(probe->opener);
  if (with_geometry) {
    GdkRectangle geometry{};
    webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(probe->view),
                                          &geometry);
    if (geometry.x != 0 || geometry.y != 0) {
      features.x = geometry.x;
      features.y = geometry.y;
    }
    if (geometry.width > 0) features.width = geometry.width;
    if (geometry.height > 0) features.height = geometry.height;
  }
  if (auto state = probe->backend->find_by_view(probe->opener))
    request_new_window(*state, probe->uri.c_str(), std::move(features));
  // Not from inside the probe's own signal: its page closes on a later turn.
  g_idle_add(
      +[](gpointer data) -> gboolean {
        auto* p = static_cast<FeatureProbe*>(data);
        g_signal_handlers_disconnect_by_data(p->view, p);
        gtk_widget_destroy(GTK_WIDGET(p->view));
        g_object_unref(p->view);
        g_object_unref(p->opener);
        delete p;
        return G_SOURCE_REMOVE;
      },
      probe);
}

// window.open(): the hook decides, with the geometry the page asked for.
GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
  WindowState& s = *state_of(data);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (!s.options.new_window || !parse_url(uri)) return nullptr;
  // Its own, empty content manager: nothing in the probe can reach the bridge.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  GtkWidget* widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", view,
                                              "user-content-manager", content, nullptr));
  g_object_unref(content);
  g_object_ref_sink(widget);
  set_rendering_policy(WEBKIT_WEB_VIEW(widget));  // as its opener: both share one web process
  auto* probe = new FeatureProbe{
      s.backend, WEBKIT_WEB_VIEW(g_object_ref(view)), WEBKIT_WEB_VIEW(widget), uri, 0, false};
  g_signal_connect(widget, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType, gpointer) -> gboolean {
                     webkit_policy_decision_ignore(decision);
                     return TRUE;
                   }),
                   probe);
  g_signal_connect(widget, "ready-to-show", G_CALLBACK(+[](WebKitWebView*, gpointer p) {
                     finish_probe(static_cast<FeatureProbe*>(p), true);
                   }),
                   probe);
  // Should WebKit never say the view is ready, the hook is still asked (without geometry).
  probe->timeout = g_timeout_add(
      2000,
      +[](gpointer p) -> gboolean {
        static_cast<FeatureProbe*>(p)->timeout = 0;
        finish_probe(static_cast<FeatureProbe*>(p), false);
        return G_SOURCE_REMOVE;
      },
      probe);
  return widget;
}

// See quirks::kActiveUriLeadsCommit.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  WindowState& s = *state_of(data);
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      s.provisional = true;
      s.navigation_asked = false;  // a main-frame navigation begins (subframes raise none)
      break;
    case WEBKIT_LOAD_REDIRECTED:
      break;
    case WEBKIT_LOAD_COMMITTED:
      s.provisional = false;
      ++s.document_generation;
      if (const char* uri = webkit_web_view_get_uri(view)) s.committed_uri = uri;
      break;
    case WEBKIT_LOAD_FINISHED:
      s.provisional = false;
      break;
  }
}

// A main-frame navigation that failed before any response (nothing answered) has not asked the
// hook yet; a refusal keeps WebKit's error page away. A navigation given up (stopped, or
// replaced by another) is nobody's to judge, and one that a policy decision ended (ignored,
// or turned into a download) has been judged already.
bool failed_navigation_refused(WindowState& s, const char* uri, const GError* error) {
  if (s.navigation_asked || !uri ||
      g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR,
                      WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
    return false;
  if (!quirks::fetched_scheme(uri) && !is_local_uri(uri)) return false;  // asked at the action
  return !main_frame_navigation_allowed(s, uri);
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent event, gchar* uri, GError* error,
                        gpointer data) {
  WindowState& s = *state_of(data);
  if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_REDIRECTED) return FALSE;
  // A navigation that fails before committing leaves the old document in place.
  s.provisional = false;
  return failed_navigation_refused(s, uri, error) ? TRUE : FALSE;
}

bool same_origin(const std::string& a, const char* b) {
  auto left = web::Url::parse(a);
  auto right = web::Url::parse(b);
  return left && right && left->scheme() == right->scheme() && left->host() == right->host() &&
         left->port() == right->port();
}

// Same-document changes (pushState, fragments) keep the origin; a change of origin is only
// ever taken from a commit, whatever order WebKit reports the pending address in.
void on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
  WindowState& s = *state_of(data);
  const char* uri = webkit_web_view_get_uri(view);
  if (s.provisional || !uri || s.committed_uri.empty() || !same_origin(s.committed_uri, uri))
    return;
  s.committed_uri = uri;
}

// A crashed web process leaves the view blank: say why on stderr, and load the page again
// unless it crashed moments ago too (a page that kills its process at load would loop).
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
  WindowState& s = *state_of(data);
  const bool crashed = reason == WEBKIT_WEB_PROCESS_CRASHED;
  g_printerr("%s: the web process of window '%s' ended (%s)\n",
             s.backend->core().context().package.package_name.c_str(), s.label().c_str(),
             crashed                                              ? "crashed"
             : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit"
                                                                  : "terminated by the app");
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  const gint64 now = g_get_monotonic_time();
  if (s.last_reload_after_crash != 0 && now - s.last_reload_after_crash < 10 * G_USEC_PER_SEC)
    return;
  s.last_reload_after_crash = now;
  webkit_web_view_reload(view);
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  WindowState& s = *state_of(data);
  auto keep = s.backend->find_by_view(s.view);
  WindowEvent event{WindowEvent::Kind::CloseRequested};
  s.backend->core().window_event(s.label(), event);
  if (event.close_prevented()) return TRUE;
  // The core destroys the window when nothing prevented the close; if it has not done so
  // yet, GTK's default handler does.
  return keep && keep->alive() ? FALSE : TRUE;
}

void on_destroy(GtkWidget* widget, gpointer data) {
  WindowState* s = state_of(data);
  g_signal_handlers_disconnect_by_data(widget, s);
  if (s->view) g_signal_handlers_disconnect_by_data(s->view, s);
  WebKitUserContentManager* content = s->content;
  if (content) g_signal_handlers_disconnect_by_data(content, s);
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
  const int scale = gtk_widget_get_scale_factor(widget);
  int x = 0, y = 0, w = 0, h = 0;
  gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
  gtk_window_get_size(GTK_WINDOW(widget), &w, &h);
  const Position position{x * scale, y * scale};
  const Size size{static_cast<std::uint32_t>(w * scale), static_cast<std::uint32_t>(h * scale)};
  const std::string label = s.label();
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
  if (s.focused == in) return FALSE;
  s.focused = in;
  WindowEvent event{in ? WindowEvent::Kind::Focused : WindowEvent::Kind::Unfocused};
  const std::string label = s.label();
  s.backend->core().window_event(label, event);
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  state_of(data)->wm_state = event->new_window_state;
  return FALSE;
}

// Runs before GtkWindow's own handler hands the key to the focused web view.
gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer data) {
  WindowState& s = *state_of(data);
  if (s.accels.empty()) return FALSE;
  constexpr auto kMods =
      GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK);
  GdkModifierType state = GdkModifierType(event->state);
  if (state & GDK_MOD4_MASK) state = GdkModifierType(state | GDK_SUPER_MASK);
  const auto mods = GdkModifierType(state & kMods);
  GdkKeymap* keymap = gdk_keymap_get_for_display(gtk_widget_get_display(widget));
  const guint in_group = quirks::level0_keyval(keymap, event->hardware_keycode, event->group);
  const guint in_first = quirks::level0_keyval(keymap, event->hardware_keycode, 0);
  guint sent = gdk_keyval_to_lower(event->keyval);
  if (sent == GDK_KEY_KP_Add) sent = GDK_KEY_plus;
  if (sent == GDK_KEY_KP_Subtract) sent = GDK_KEY_minus;
  const auto unshifted = GdkModifierType(mods & ~GDK_SHIFT_MASK);
  for (const BoundAccel& accel : s.accels) {
    const bool same_key =
        accel.keyval == in_group || accel.keyval == in_first || accel.keyval == sent;
    // A symbol typed with Shift ("plus" on the "=" key) matches an accelerator that names
    // the symbol without Shift.
    const bool shifted_symbol = (mods & GDK_SHIFT_MASK) && accel.mods == unshifted &&
                                accel.keyval == sent && sent != in_group;
    if (!(accel.mods == mods && same_key) && !shifted_symbol) continue;
    auto action = accel.action;  // the action may rebuild the accelerator list
    action();
    return TRUE;
  }
  return FALSE;
}

}  // namespace

void GtkBackend::connect_window_signals(WindowState& state) {
  g_signal_connect(state.window, "delete-event", G_CALLBACK(on_delete), &state);
  g_signal_connect(state.window, "destroy", G_CALLBACK(on_destroy), &state);
  g_signal_connect(state.window, "configure-event", G_CALLBACK(on_configure), &state);
  g_signal_connect(state.window, "focus-in-event", G_CALLBACK(on_focus), &state);
  g_signal_connect(state.window, "focus-out-event", G_CALLBACK(on_focus), &state);
  g_signal_connect(state.window, "window-state-event", G_CALLBACK(on_window_state), &state);
  g_signal_connect(state.window, "key-press-event", G_CALLBACK(on_key_press), &state);
}

void GtkBackend::connect_view_signals(WindowState& state) {
  g_signal_connect(state.view, "decide-policy", G_CALLBACK(on_decide_policy), &state);
  g_signal_connect(state.view, "create", G_CALLBACK(on_create), &state);
  g_signal_connect(state.view, "load-changed", G_CALLBACK(on_load_changed), &state);
  g_signal_connect(state.view, "load-failed", G_CALLBACK(on_load_failed), &state);
  g_signal_connect(state.view, "notify::uri", G_CALLBACK(on_uri_changed), &state);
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
  for (const auto& state : windows_)
    if (state->alive() && state->view) return state->view;
  return nullptr;
}

result<std::unique_ptr<detail::BackendWindow>> GtkBackend::create_window(
    const WindowBuilder::Options& options) {
  if (!context_) return fail("the GTK backend is not attached");
  auto state = std::make_shared<WindowState>();
  state->backend = this;
  state->options = options;

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), options.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(std::lround(options.width)),
                              static_cast<int>(std::lround(options.height)));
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
  WebKitWebView* related = shared_process_view();
  auto* view =
      WEBKIT_WEB_VIEW(related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                             "user-content-manager", content, nullptr)
                              : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                             "user-content-manager", content, nullptr));
  webkit_settings_set_javascript_can_open_windows_automatically(webkit_web_view_get_settings(view),
                                                                quirks::kLetScriptsRequestWindows);
  set_rendering_policy(view);
  gtk_box_pack_end(GTK_BOX(box), GTK_WIDGET(view), TRUE, TRUE, 0);
  gtk_widget_show(GTK_WIDGET(view));
  gtk_widget_show(box);

  state->window = window;
  state->box = box;
  state->view = view;
  state->content = content;
  windows_.push_back(state);

  install_bridge(*state);
  connect_window_signals(*state);
  connect_view_signals(*state);
  if (menu_) install_menu(*state);

  const std::string url = options.url.is_app() ? core_->local_url(options.url.app_path)
                                               : options.url.external_url->href();
  webkit_web_view_load_uri(view, url.c_str());
  return std::make_unique<GtkWindowHandle>(std::move(state));
}

// --- GtkWindowHandle ---------------------------------------------------------------------

GtkWindowHandle::~GtkWindowHandle() {
  if (s_->window) {
    s_->quiet = true;  // the core is already letting go of this window
    gtk_widget_destroy(s_->window);
  }
}

void GtkWindowHandle::show() {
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
  gtk_window_resize(GTK_WINDOW(s_->window), std::max(1, static_cast<int>(size.width) / scale),
                    std::max(1, static_cast<int>(size.height) / scale));
}

void GtkWindowHandle::set_position(Position position) {
  if (!s_->window) return;
  const int scale = s_->scale();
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
  if (!(factor > 0)) return fail("zoom factor must be positive");
  webkit_web_view_set_zoom_level(s_->view, factor);
  return {};
}

}  // namespace shell::gtk
