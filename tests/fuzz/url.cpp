// Fuzz target: no input crashes the parsers, and a parsed URL's href parses back to itself.
// The access check's pattern, "https://<host>/*", must take exactly the https URLs of that host
// on the default port, whatever else the URL holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "web/glob.hpp"
#include "web/url.hpp"
#include "web/url_pattern.hpp"

namespace {

void check_access_pattern(const web::Url& url) {
  static const web::UrlPattern pattern = *web::UrlPattern::parse("https://panel.korvanta.test/*");
  const auto host = url.host();
  const bool expected =
      url.scheme() == "https" && host && *host == "panel.korvanta.test" && !url.port().has_value();
  if (pattern.test(url) != expected) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (auto url = web::Url::parse(input)) {
    auto again = web::Url::parse(url->href());
    if (!again || again->href() != url->href()) std::abort();
    check_access_pattern(*url);
  }
  static const web::Url base = *web::Url::parse("https://user:pw@example.com:8080/a/b?q#f");
  if (auto url = web::Url::parse(input, &base)) {
    auto again = web::Url::parse(url->href());
    if (!again || again->href() != url->href()) std::abort();
  }
  if (auto pattern = web::UrlPattern::parse(input, std::string_view("https://example.com/"))) {
    pattern->test(base);
    // A custom regular expression in the pattern may backtrack for as long as its author
    // wrote it to; only patterns without one promise to match in polynomial time.
    if (input.find('(') == std::string_view::npos)
      (void)pattern->exec(input, std::string_view("https://example.com/"));
  }
  if (auto glob = web::Glob::compile(input)) glob->matches(input);
  return 0;
}
