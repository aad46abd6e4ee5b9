// Per-window page zoom, kept in Yakinlik.
#pragma once

#include "shell/app.hpp"
#include "shell/window.hpp"

namespace korvanta {

// One zoom step from `factor` by `delta`: rounded to one decimal, kept within 0.5–2.0.
double zoom_after_step(double factor, double delta);

// Steps the window's factor and applies it; the Yakinlik lock spans the store and the apply,
// so two steps can never apply their factors out of order.
void zoom_step(const shell::AppHandle& app, const shell::Window& window, double delta);
void reset_zoom(const shell::AppHandle& app, const shell::Window& window);

}  // namespace korvanta
