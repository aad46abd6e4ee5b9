// Deep links: URLs of the application's own schemes, given at launch or handed over later.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/plugin.hpp"
#include "web/url.hpp"

namespace shell::plugins {

class DeepLink final : public Plugin {
 public:
  static constexpr std::string_view kName = "deep-link";
  // The app-wide event each later list of deep links is emitted as.
  static constexpr std::string_view kEvent = "deep-link://new-url";

  DeepLink() = default;

  std::string_view name() const override { return kName; }
  // Reads the schemes from {"desktop": {"schemes": [...]}} and takes the launch arguments.
  result<void> initialize(const AppHandle& app, const Json& config) override;
  bool handle_command(std::string_view command, Invoke& invoke) override;

  // The current deep links (a copy): none until the first list.
  std::optional<std::vector<web::Url>> current() const;
  // On the main thread (posted there from other threads): emits kEvent with the URL list, then
  // keeps the list as the current deep links.
  void report(std::vector<web::Url> urls);
  // Reports the scheme URLs among a program's arguments (argv[0] skipped) when there is at
  // least one; off the main thread it waits until the event has been emitted.
  void report_args(std::span<const std::string> args);

  // The scheme URLs among `args`, argv[0] skipped, in order.
  std::vector<web::Url> links_in(std::span<const std::string> args) const;
  std::vector<std::string> schemes() const;

  // The event payload: a JSON array of the hrefs as JSON string literals, without blanks.
  static std::string payload(std::span<const web::Url> urls);
  static std::string payload(std::span<const std::string> texts);

  static std::string_view page_script();
  static std::span<const std::string_view> commands();

 private:
  void report_now(std::vector<web::Url> urls);

  mutable std::mutex mutex_;
  std::vector<std::string> schemes_;  // lower case
  std::optional<std::vector<web::Url>> current_;
};

}  // namespace shell::plugins
