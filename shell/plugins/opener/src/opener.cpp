/*
 * Opens URLs with the system's default handler through the application's open_url(). The page
 * command "open_url" first requires the URL to parse with a mailto, tel, http or https scheme. The
 * C++ method open_url() applies no such check and passes any text through.
 */
#include "shell/plugins/opener.hpp"

#include <array>

#include "shell/invoke.hpp"
#include "web/url.hpp"

namespace shell::embedded {
std::string_view opener_page_script();
}

namespace shell::plugins {
namespace {
constexpr std::array<std::string_view, 1> kCommands = {"open_url"};
constexpr std::array<std::string_view, 4> kPageSchemes = {"mailto", "tel", "http", "https"};
}  // namespace

std::string_view Opener::page_script() {
  return shell::embedded::opener_page_script();
}

std::span<const std::string_view> Opener::commands() {
  return kCommands;
}

result<void> Opener::open_url(const std::string& url) const {
  const auto app = application();
  if (!app) return fail("opener: the application is gone");
  return app->open_url(url);
}

bool Opener::page_may_open(std::string_view url) {
  const auto parsed = web::Url::parse(url);
  if (!parsed) return false;
  for (const auto scheme : kPageSchemes) {
    if (parsed->scheme() == scheme) return true;  // the parser lower-cases schemes
  }
  return false;
}

bool Opener::handle_command(std::string_view command, Invoke& invoke) {
  if (command != "open_url") return false;
  auto url = invoke.arg<std::string>("url");
  if (!url) {
    invoke.reply.reject(url.error().message);
    return true;
  }
  if (!page_may_open(*url)) {
    invoke.reply.reject(invalid_argument_text(
        command, "url", "only mailto, tel, http and https URLs may be opened"));
    return true;
  }
  if (auto opened = open_url(*url); !opened) {
    invoke.reply.reject(opened.error().message);
    return true;
  }
  invoke.reply.resolve(nullptr);
  return true;
}

}  // namespace shell::plugins
