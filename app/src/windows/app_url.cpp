// Which addresses are the web application's own. Kept apart from the window policies: the
// deep-link grammar needs it without the rest of the shell.
#include <string>

#include "korvanta.hpp"
#include "settings.hpp"

namespace korvanta {

std::string app_base_url() {
  return "https://" + std::string(settings::kHost);
}

bool is_app_url(const web::Url& url) {
  auto host = url.host();
  return url.scheme() == "https" && host && *host == settings::kHost;
}

}  // namespace korvanta
