// Start-up of the UI process where the web views paint on the CPU.
#pragma once

#include <optional>
#include <string>

namespace shell::gtk {

// GDK opens a GLX context on X11 to choose its visuals, which loads Mesa's driver and libLLVM
// into the UI process (about 50 MiB resident) although nothing in it draws with GL where the
// views paint on the CPU. Called before GTK starts; tells GDK to leave GL alone there (unless
// the user's environment says otherwise). Web processes inherit it and keep WebGL: they use
// EGL directly, not GDK's GL.
void keep_gdk_off_gl();

// WebKitGTK's UI process opens an EGL display while the web context is created, whatever the
// views' acceleration policy: without a GPU that is Mesa's llvmpipe, whose loading (libLLVM's
// initialisers, a rasteriser thread per core) held the main thread for about 0.3 s before the
// first window and kept ~15 MiB resident. Where views paint on the CPU (no render node, see
// quirks::has_render_node) the UI process draws their pixels with cairo and needs no GL, so
// while this guard lives, EGL's vendor list is empty and the display fails (WebKit goes on
// without one). The environment is put back when it ends: web processes, started later, keep
// EGL and with it WebGL. On machines with a render node the guard does nothing.
class UiProcessWithoutGl {
 public:
  UiProcessWithoutGl();
  ~UiProcessWithoutGl();
  UiProcessWithoutGl(const UiProcessWithoutGl&) = delete;
  UiProcessWithoutGl& operator=(const UiProcessWithoutGl&) = delete;

 private:
  bool active_ = false;
  std::optional<std::string> previous_;
};

}  // namespace shell::gtk
