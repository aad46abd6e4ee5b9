// The deep-link grammar: which "korvanta://..." links name a panel page, and which page.
#include <optional>
#include <string>

#include "config/compiled.hpp"
#include "korvanta.hpp"
#include "web/utf8.hpp"

namespace korvanta {
namespace {

// Longer links are refused before anything else is looked at.
constexpr std::size_t kMaxLinkBytes = 2000;

char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool path_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '/' || c == '_';
}

// Control characters, Unicode White_Space, and the six characters that would let a link break
// out of a quoted attribute or smuggle credentials.
bool forbidden(char32_t c) {
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  switch (c) {
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case U'"':
    case U'\'':
    case U'<':
    case U'>':
    case U'@':
    case U'\\':
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

}  // namespace

std::optional<web::Url> deep_link_to_panel_url(std::string_view text) {
  if (text.size() > kMaxLinkBytes) return std::nullopt;
  const std::string prefix = std::string(conf::kDeepLinkScheme) + "://";
  if (text.size() < prefix.size()) return std::nullopt;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (ascii_lower(text[i]) != prefix[i]) return std::nullopt;
  }

  std::string rest(text.substr(prefix.size()));
  rest.erase(0, rest.find_first_not_of('/'));
  if (auto at = rest.find("/?"); at != std::string::npos) rest.replace(at, 2, "?");
  while (!rest.empty() && rest.back() == '/') rest.pop_back();

  const std::string_view path = std::string_view(rest).substr(0, rest.find_first_of("?#"));
  if (path.find("..") != std::string_view::npos || path.find("//") != std::string_view::npos) {
    return std::nullopt;
  }
  for (char c : path) {
    if (!path_char(c)) return std::nullopt;
  }
  for (std::size_t i = 0; i < rest.size();) {
    auto c = web::next_code_point(rest, i);
    if (!c || forbidden(*c)) return std::nullopt;
  }

  if (rest.empty()) rest = "panel";
  auto url = web::Url::parse(app_base_url() + "/" + rest);
  if (!url || !is_app_url(*url)) return std::nullopt;
  return std::move(*url);
}

}  // namespace korvanta
