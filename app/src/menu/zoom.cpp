#include "menu/zoom.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "korvanta.hpp"

namespace korvanta {

double zoom_after_step(double factor, double delta) {
  // Rounding each result to one decimal keeps repeated steps from drifting: ten steps up and
  // ten down return to exactly 1.0.
  double rounded = std::round((factor + delta) * 10) / 10;
  return std::clamp(rounded, 0.5, 2.0);
}

void zoom_step(const shell::AppHandle& app, const shell::Window& window, double delta) {
  auto& zoom = app.state<Yakinlik>();
  std::lock_guard lock(zoom.mutex);
  auto it = zoom.factors.find(window.label());
  double next = zoom_after_step(it == zoom.factors.end() ? 1.0 : it->second, delta);
  zoom.factors[window.label()] = next;
  (void)window.set_zoom(next);
}

void reset_zoom(const shell::AppHandle& app, const shell::Window& window) {
  auto& zoom = app.state<Yakinlik>();
  std::lock_guard lock(zoom.mutex);
  zoom.factors[window.label()] = 1.0;
  (void)window.set_zoom(1.0);
}

}  // namespace korvanta
