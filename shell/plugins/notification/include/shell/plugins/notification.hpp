// Notifications: desktop notifications with a title and an optional body.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/plugin.hpp"

namespace shell::plugins {

class Notifications final : public Plugin {
 public:
  static constexpr std::string_view kName = "notification";

  std::string_view name() const override { return kName; }
  // "notify" {title, body?}, "request_permission", "is_permission_granted".
  bool handle_command(std::string_view command, Invoke& invoke) override;

  // Hands the notification to the system; does not wait for it to be shown.
  result<void> show(std::string title, std::optional<std::string> body) const;

  static std::string_view page_script();
  static std::span<const std::string_view> commands();
};

}  // namespace shell::plugins
