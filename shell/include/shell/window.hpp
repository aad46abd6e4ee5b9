// Windows: one native window with one web view, both named by the window's label.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/result.hpp"
#include "web/url.hpp"

namespace shell {

class AppHandle;
namespace detail {
class Core;
class WindowCore;
}  // namespace detail

// A page of the embedded assets (app-relative path such as "index.html") or an external URL.
struct WindowUrl {
  static WindowUrl app(std::string path) { return WindowUrl{std::move(path), std::nullopt}; }
  static WindowUrl external(web::Url url) { return WindowUrl{{}, std::move(url)}; }
  bool is_app() const { return !external_url; }

  std::string app_path;
  std::optional<web::Url> external_url;
};

struct Size {
  std::uint32_t width = 0, height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};
struct Position {
  std::int32_t x = 0, y = 0;
  friend bool operator==(const Position&, const Position&) = default;
};
struct Monitor {
  Position position;  // physical pixels
  Size size;
  double scale = 1.0;
};

// What a page asked for with its new-window request. The retained web-view objects are
// released when the last copy of this value goes.
struct NewWindowFeatures {
  std::optional<double> x, y, width, height;
  std::shared_ptr<void> opener;         // the requesting web view
  std::shared_ptr<void> configuration;  // the configuration proposed for the new one
};
enum class NewWindowResponse { Allow, Create, Deny };

struct DownloadEvent {
  enum class Kind { Requested, Finished };
  Kind kind;
  web::Url url;
  std::filesystem::path destination;          // Requested: proposed path; the hook may replace it
  std::optional<std::filesystem::path> path;  // Finished: the saved file, if known
  bool success = false;                       // Finished
};

class Window;
using NavigationHook = std::function<bool(const web::Url&)>;
using NewWindowHook = std::function<NewWindowResponse(const web::Url&, NewWindowFeatures)>;
using DownloadHook = std::shared_ptr<std::function<bool(const Window& webview, DownloadEvent&)>>;

// A handle on a window; cheap to copy. Every operation may be called from any thread: off the
// main thread it is posted there, and operations that answer wait for the answer. Operations on
// a window that no longer exists fail.
class Window {
 public:
  const std::string& label() const;
  AppHandle app() const;

  result<void> show() const;
  result<void> hide() const;
  result<void> minimize() const;
  result<void> unminimize() const;
  result<void> maximize() const;
  result<void> unmaximize() const;
  result<void> set_focus() const;
  result<void> set_fullscreen(bool on) const;
  result<void> set_decorations(bool on) const;
  result<void> close() const;  // a close request, as the user's close button makes

  result<bool> is_focused() const;
  result<bool> is_fullscreen() const;
  result<bool> is_visible() const;
  result<bool> is_minimized() const;
  result<bool> is_maximized() const;
  result<bool> is_decorated() const;

  // Geometry in physical pixels.
  result<Size> inner_size() const;
  result<Position> outer_position() const;
  result<void> set_inner_size(Size size) const;
  result<void> set_position(Position position) const;
  result<double> scale_factor() const;

  // The web view.
  result<web::Url> url() const;
  result<void> eval(std::string script) const;  // posted; does not wait for the script
  result<void> navigate(const web::Url& url) const;
  result<void> set_zoom(double factor) const;
  // Labels of this window's web views (one here, under the window's own label).
  std::vector<std::string> webview_labels() const;

  // The application-wide launcher badge, set through a window.
  result<void> set_badge_count(std::optional<std::int64_t> count) const;

  explicit Window(std::shared_ptr<detail::WindowCore> core) : core_(std::move(core)) {}

 private:
  std::shared_ptr<detail::WindowCore> core_;
};

class WindowBuilder {
 public:
  WindowBuilder(std::shared_ptr<detail::Core> core, std::string label, WindowUrl url);

  WindowBuilder& title(std::string title);
  WindowBuilder& inner_size(double width, double height);  // logical pixels
  WindowBuilder& min_inner_size(double width, double height);
  WindowBuilder& center();
  WindowBuilder& visible(bool on);
  WindowBuilder& disable_drag_drop_handler();
  WindowBuilder& on_navigation(NavigationHook hook);
  WindowBuilder& on_new_window(NewWindowHook hook);
  WindowBuilder& on_download(DownloadHook hook);

  // Builds on the main thread (posted there from other threads). Fails for a label in use.
  result<Window> build();

  struct Options {
    std::string label;
    WindowUrl url;
    std::string title;
    double width = 800, height = 600;
    std::optional<double> min_width, min_height;
    bool center = false;
    bool visible = true;
    bool drag_drop_handler = true;
    NavigationHook navigation;
    NewWindowHook new_window;
    DownloadHook download;
  };

 private:
  std::shared_ptr<detail::Core> core_;
  Options options_;
};

}  // namespace shell
