#include "deep_link/delivery.hpp"
#include "shell/json.hpp"

namespace korvanta {

std::optional<std::vector<web::Url>> parse_deep_link_payload(std::string_view payload) {
  // JSON's own white space (blank, tab, LF, CR) is allowed around tokens; nothing may follow.
  auto json = shell::Json::parse(payload, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded() || !json.is_array()) return std::nullopt;
  std::vector<web::Url> urls;
  for (const shell::Json& element : json) {
    if (!element.is_string()) return std::nullopt;
    auto url = web::Url::parse(element.get_ref<const std::string&>());
    if (!url) return std::nullopt;
    urls.push_back(std::move(*url));
  }
  return urls;
}

}  // namespace korvanta
