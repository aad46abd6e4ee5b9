// The application's functions and states, as the start-up wires them together.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.hpp"
#include "shell/invoke.hpp"
#include "shell/menu.hpp"
#include "shell/result.hpp"
#include "shell/window.hpp"
#include "web/url.hpp"

namespace korvanta {

// Managed states: each behind its own mutex; users take one lock alone and never nest them.
struct Yakinlik {  // zoom factor per window label; an absent label counts as 1.0
  std::mutex mutex;
  std::map<std::string, double> factors;
};
struct Hedef {  // the panel URL a deep link asked for and no page has taken yet
  std::mutex mutex;
  std::optional<std::string> target;
};

// Start-up and setup.
[[noreturn]] void run();
shell::Builder make_builder();  // run's steps 1-4: plug-ins, states, handlers
shell::result<void> setup_app(shell::App& app);
// The bundle the program runs from (shell::updater::bundle_of_executable's rule), or none.
std::optional<std::filesystem::path> find_app_bundle();
void register_with_launch_services(std::filesystem::path bundle);
// A fatal stop: the message on standard error, then abort.
[[noreturn]] void fatal(std::string_view message);

// Compiled configuration (the settings and the asset table come from the build variant).
shell::Context build_context(shell::Assets assets);
shell::Assets embedded_assets();
// Context steps, exposed for tests: the access authority for a host (a host whose patterns do
// not compile is a fatal stop), and the remote pattern "https://<host>/*".
shell::acl::Authority build_authority(std::string_view host);
shell::result<shell::acl::RemotePattern> build_remote_url_pattern(std::string_view host);
shell::result<shell::acl::RemotePattern> build_remote_url_pattern();

// Application windows.
shell::result<shell::Window> build_app_window(const shell::AppHandle& app, std::string label,
                                              shell::WindowUrl url);
shell::result<shell::Window> open_app_window(const shell::AppHandle& app, web::Url url);
std::string next_extra_window_label();  // "p-{}" from the process-wide counter
// The label for window number `n` taken from `counter` (fetch-and-add 1, wrapping): the
// counter's logic without the process-wide state, so tests can start it anywhere.
std::string take_window_label(std::atomic<std::uint32_t>& counter);
void spawn_open_window_task(const shell::AppHandle& app, web::Url url);
bool is_app_url(const web::Url& url);
std::string app_base_url();  // "https://" + the web application's host, no trailing "/"
void open_external(const shell::AppHandle& app, std::string_view text);
bool handle_navigation(const shell::AppHandle& app, const web::Url& url);
shell::NewWindowResponse handle_new_window(const shell::AppHandle& app, const web::Url& url,
                                           shell::NewWindowFeatures features);
bool handle_download(const shell::AppHandle& app, const shell::Window& webview,
                     shell::DownloadEvent& event);

// Deep links.
std::optional<web::Url> deep_link_to_panel_url(std::string_view text);
void on_deep_link_url(const shell::AppHandle& app, std::string_view payload);
void deliver_target(shell::AppHandle app);
std::string json_string_literal(std::string_view text);

// Lifecycle.
void on_run_event(const shell::AppHandle& app, shell::RunEvent& event);
void on_window_event(const shell::Window& window, shell::WindowEvent& event);
void hide_after_fullscreen_exit(shell::Window window);
void on_second_instance(const shell::AppHandle& app, std::vector<std::string> args,
                        std::string cwd);
void show_main_window(const shell::AppHandle& app);

// Menu and menu actions.
shell::result<shell::Menu> build_app_menu(const shell::AppHandle& app);
shell::result<shell::MenuItem> build_menu_item(const shell::AppHandle& app, std::string id,
                                               std::string label, std::string_view shortcut);
std::string about_version(std::string_view version);
void on_menu_event(const shell::AppHandle& app, std::string_view id);
web::Url panel_url(std::string_view path);

// Page commands.
bool dispatch_command(shell::Invoke invoke);
void update_command(shell::Invoke invoke);

}  // namespace korvanta
