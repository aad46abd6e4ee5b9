// Platform services: default handler, notifications, launcher badge, idle time, Downloads.
#include <gio/gio.h>

#include <memory>
#include <string>

#include "backend.hpp"

// Xlib last: its macros (None, Bool, Status…) must not reach the code above.
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace shell::gtk {

result<void> GtkBackend::open_uri(const std::string& uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error))
    return fail("cannot open " + uri + ": " + take_error(error));
  return {};
}

GDBusConnection* GtkBackend::session_bus() {
  std::lock_guard lock(bus_mutex_);
  if (!bus_tried_) {
    bus_tried_ = true;
    GError* error = nullptr;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus_) g_clear_error(&error);  // no session bus: the services quietly do nothing
  }
  return bus_ ? G_DBUS_CONNECTION(g_object_ref(bus_)) : nullptr;
}

namespace {

constexpr const char* kNotifications = "org.freedesktop.Notifications";
constexpr const char* kNotificationsPath = "/org/freedesktop/Notifications";

struct PendingNotification {
  GObjectPtr<GDBusConnection> bus;
  std::string app_name, desktop_entry, title, body;
};

// freedesktop.org desktop notifications: a server that lists "body-markup" among its
// capabilities reads the body as markup; the summary is plain text everywhere.
bool reads_body_as_markup(GVariant* capabilities) {
  GVariantIter* iter = nullptr;
  g_variant_get(capabilities, "(as)", &iter);
  bool markup = false;
  const gchar* capability = nullptr;
  while (g_variant_iter_loop(iter, "&s", &capability))
    if (g_strcmp0(capability, "body-markup") == 0) markup = true;
  g_variant_iter_free(iter);
  return markup;
}

void send_notification(const PendingNotification& n, bool markup) {
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                        g_variant_new_string(n.desktop_entry.c_str()));
  // Escaped, the text shows as the page or the download named it ("Fatura & Makbuz.pdf").
  gchar* body = markup ? g_markup_escape_text(n.body.c_str(), -1) : g_strdup(n.body.c_str());
  GVariant* args = g_variant_new("(susssasa{sv}i)", n.app_name.c_str(), 0u, "", n.title.c_str(),
                                 body, nullptr, &hints, -1);
  g_free(body);
  // No callback: nothing waits, and a missing notification server is no error of ours.
  g_dbus_connection_call(n.bus.get(), kNotifications, kNotificationsPath, kNotifications, "Notify",
                         args, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

void on_capabilities(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingNotification> n(static_cast<PendingNotification*>(data));
  GVariant* capabilities =
      g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
  // A server that does not say what it reads gets the text as it is.
  const bool markup = capabilities && reads_body_as_markup(capabilities);
  if (capabilities) g_variant_unref(capabilities);
  send_notification(*n, markup);
}

}  // namespace

result<void> GtkBackend::notify(const Notification& notification) {
  GDBusConnection* bus = session_bus();
  if (!bus) return {};
  const Config& config = core_->context().config;
  auto* pending = new PendingNotification{GObjectPtr<GDBusConnection>(bus), config.product_name,
                                          config.identifier, notification.title,
                                          notification.body.value_or("")};
  // Asked each time: the server may change while the program runs. Calls on one connection
  // are answered in order, so notifications keep theirs.
  g_dbus_connection_call(bus, kNotifications, kNotificationsPath, kNotifications, "GetCapabilities",
                         nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                         on_capabilities, pending);
  return {};
}

result<void> GtkBackend::set_badge(std::optional<std::int64_t> count) {
  GDBusConnection* bus = session_bus();
  if (!bus) return {};
  const std::string& id = core_->context().config.identifier;
  const std::string app_uri = "application://" + id + ".desktop";
  // A stable object path per application; only its uniqueness matters to docks.
  const std::string path =
      "/com/canonical/unity/launcherentry/" + std::to_string(g_str_hash(id.c_str()));
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&properties, "{sv}", "count", g_variant_new_int64(count.value_or(0)));
  g_variant_builder_add(&properties, "{sv}", "count-visible",
                        g_variant_new_boolean(count.has_value()));
  GError* error = nullptr;
  const gboolean sent = g_dbus_connection_emit_signal(
      bus, nullptr, path.c_str(), "com.canonical.Unity.LauncherEntry", "Update",
      g_variant_new("(sa{sv})", app_uri.c_str(), &properties), &error);
  g_object_unref(bus);
  if (!sent) return fail("cannot set the launcher badge: " + take_error(error));
  return {};
}

void GtkBackend::close_idle_display(void* display) {
  XCloseDisplay(static_cast<Display*>(display));
}

double GtkBackend::idle_seconds() {
  std::lock_guard lock(idle_mutex_);
  if (!idle_tried_) {
    idle_tried_ = true;
    // A connection of its own: Xlib calls on GTK's connection belong to the main thread.
    Display* display = display_name_.empty() ? nullptr : XOpenDisplay(display_name_.c_str());
    int event_base = 0, error_base = 0;
    if (display && !XScreenSaverQueryExtension(display, &event_base, &error_base)) {
      XCloseDisplay(display);
      display = nullptr;
    }
    idle_display_ = display;
  }
  if (!idle_display_) return 0;
  auto* display = static_cast<Display*>(idle_display_);
  XScreenSaverInfo* info = XScreenSaverAllocInfo();
  if (!info) return 0;
  double seconds = 0;
  if (XScreenSaverQueryInfo(display, DefaultRootWindow(display), info))
    seconds = static_cast<double>(info->idle) / 1000.0;
  XFree(info);
  return seconds;
}

std::optional<std::filesystem::path> GtkBackend::downloads_dir() {
  if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); dir && *dir)
    return std::filesystem::path(dir);
  if (const char* home = g_get_home_dir(); home && *home)
    return std::filesystem::path(home) / "Downloads";
  return std::nullopt;
}

}  // namespace shell::gtk
