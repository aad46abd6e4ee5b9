// Fuzz target: no input crashes the parsers, and a parsed URL's href parses back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "web/glob.hpp"
#include "web/url.hpp"
#include "web/url_pattern.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (auto url = web::Url::parse(input)) {
    auto again = web::Url::parse(url->href());
    if (!again || again->href() != url->href()) std::abort();
  }
  static const web::Url base = *web::Url::parse("https://user:pw@example.com:8080/a/b?q#f");
  if (auto url = web::Url::parse(input, &base)) {
    auto again = web::Url::parse(url->href());
    if (!again || again->href() != url->href()) std::abort();
  }
  if (auto pattern = web::UrlPattern::parse(input, std::string_view("https://example.com/"))) {
    pattern->test(base);
    (void)pattern->exec(input, std::string_view("https://example.com/"));
  }
  if (auto glob = web::Glob::compile(input)) glob->matches(input);
  return 0;
}
