// Opener: hands URLs to the system's default handler.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "shell/plugin.hpp"

namespace shell::plugins {

class Opener final : public Plugin {
 public:
  static constexpr std::string_view kName = "opener";

  std::string_view name() const override { return kName; }
  // "open_url" {url}: only mailto, tel, http and https URLs.
  bool handle_command(std::string_view command, Invoke& invoke) override;

  // Any URL, as the application asks: the system's default handler decides what opens it.
  result<void> open_url(const std::string& url) const;

  // Whether a page may have `url` opened: it parses and its scheme is mailto, tel, http or https.
  static bool page_may_open(std::string_view url);

  static std::string_view page_script();
  static std::span<const std::string_view> commands();
};

}  // namespace shell::plugins
