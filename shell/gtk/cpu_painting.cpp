#include "cpu_painting.hpp"

#include <glib.h>

#include "quirks.hpp"

namespace shell::gtk {

namespace {
// libglvnd's list of EGL vendor files; a file that names no vendor leaves EGL without one.
constexpr const char* kEglVendors = "__EGL_VENDOR_LIBRARY_FILENAMES";
}  // namespace

void keep_gdk_off_gl() {
  if (!quirks::has_render_node()) g_setenv("GDK_GL", "disable", FALSE);
}

UiProcessWithoutGl::UiProcessWithoutGl() {
  if (quirks::has_render_node()) return;
  if (const char* value = g_getenv(kEglVendors)) previous_ = value;
  active_ = g_setenv(kEglVendors, "/dev/null", TRUE);
}

UiProcessWithoutGl::~UiProcessWithoutGl() {
  if (!active_) return;
  if (previous_)
    g_setenv(kEglVendors, previous_->c_str(), TRUE);
  else
    g_unsetenv(kEglVendors);
}

}  // namespace shell::gtk
