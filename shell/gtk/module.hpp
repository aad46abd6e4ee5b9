// The seam between the program and the GTK backend's shared module. Only
// this declaration crosses it, so a program that never needs a window never loads GTK or WebKit.
#pragma once

#include "shell/detail/backend.hpp"

// A new GtkBackend; the caller owns it. Touches neither GTK nor the display: that waits for
// attach().
extern "C" shell::detail::Backend* shell_gtk_backend_create();

namespace shell::gtk {
inline constexpr char kModuleFactory[] = "shell_gtk_backend_create";
}  // namespace shell::gtk
