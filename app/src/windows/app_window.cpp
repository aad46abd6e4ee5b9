// Every application window: one builder for "main" and the numbered extra windows.
#include <atomic>
#include <memory>
#include <string>

#include "korvanta.hpp"

namespace korvanta {
namespace {

// Numbers the extra windows "p-1", "p-2", ... for the whole run; a number closed is never
// reused (until the unsigned counter wraps).
std::atomic<std::uint32_t> extra_window_counter{1};

}  // namespace

std::string take_window_label(std::atomic<std::uint32_t>& counter) {
  return "p-" + std::to_string(counter.fetch_add(1, std::memory_order_seq_cst));
}

std::string next_extra_window_label() {
  return take_window_label(extra_window_counter);
}

shell::result<shell::Window> build_app_window(const shell::AppHandle& app, std::string label,
                                              shell::WindowUrl url) {
  auto download =
      std::make_shared<std::function<bool(const shell::Window&, shell::DownloadEvent&)>>(
          [app](const shell::Window& webview, shell::DownloadEvent& event) {
            return handle_download(app, webview, event);
          });
  return app.window_builder(std::move(label), std::move(url))
      .title("Korvanta")
      .inner_size(1360, 860)
      .min_inner_size(960, 640)
      .center()
      // Drops over a window belong to the page, never to the shell.
      .disable_drag_drop_handler()
      .on_navigation([app](const web::Url& target) { return handle_navigation(app, target); })
      .on_new_window([app](const web::Url& target, shell::NewWindowFeatures features) {
        return handle_new_window(app, target, std::move(features));
      })
      .on_download(std::move(download))
      .build();
}

shell::result<shell::Window> open_app_window(const shell::AppHandle& app, web::Url url) {
  return build_app_window(app, next_extra_window_label(),
                          shell::WindowUrl::external(std::move(url)));
}

}  // namespace korvanta
