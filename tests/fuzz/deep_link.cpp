// Fuzz target: a deep link's road from the desktop to the page. The input is tried as a link
// and as the plug-in's payload (a JSON array of URLs); whatever the grammar lets through must be
// a plain address of the web application, and must reach the page as the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "deep_link/delivery.hpp"
#include "korvanta.hpp"
#include "shell/json.hpp"

namespace {

void check_target(const web::Url& target) {
  const std::string& href = target.href();
  if (!korvanta::is_app_url(target) || !href.starts_with(korvanta::app_base_url() + "/"))
    std::abort();
  if (!target.username().empty() || !target.password().empty() || target.port()) std::abort();
  // Nothing that could end a quoted attribute or hide in white space.
  for (unsigned char c : href) {
    if (c <= 0x20 || c >= 0x7F || c == '"' || c == '\'' || c == '<' || c == '>' || c == '\\')
      std::abort();
  }
  const std::string literal = korvanta::json_string_literal(href);
  const auto back = shell::Json::parse(literal, nullptr, false);
  if (!back.is_string() || back.get<std::string>() != href) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (auto target = korvanta::deep_link_to_panel_url(input)) check_target(*target);

  if (auto urls = korvanta::parse_deep_link_payload(input); urls && !urls->empty()) {
    if (auto target = korvanta::deep_link_to_panel_url(urls->front().href())) check_target(*target);
  }

  // Any well-formed text survives the trip into a script as itself.
  const auto text = shell::Json::parse(korvanta::json_string_literal(input), nullptr, false);
  if (text.is_discarded()) return 0;  // not UTF-8: JSON cannot hold it, the page never gets it
  if (!text.is_string() || text.get<std::string>() != input) std::abort();
  return 0;
}
