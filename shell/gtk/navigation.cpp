// Navigation policy: the navigation hook, new-window requests, and the probe that reads what
// window.open() asked for.
#include <string>

#include "backend.hpp"
#include "downloads.hpp"
#include "quirks.hpp"

namespace shell::gtk {

namespace {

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
  return failed_navigation_refused(s, uri, error) ? TRUE : FALSE;
}

void on_load_started(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // A main-frame navigation begins (subframes raise none).
  if (event == WEBKIT_LOAD_STARTED) state_of(data)->navigation_asked = false;
}

}  // namespace

void connect_navigation_policy(WindowState& state) {
  g_signal_connect(state.view, "decide-policy", G_CALLBACK(on_decide_policy), &state);
  g_signal_connect(state.view, "create", G_CALLBACK(on_create), &state);
  g_signal_connect(state.view, "load-changed", G_CALLBACK(on_load_started), &state);
  g_signal_connect(state.view, "load-failed", G_CALLBACK(on_load_failed), &state);
}

}  // namespace shell::gtk
