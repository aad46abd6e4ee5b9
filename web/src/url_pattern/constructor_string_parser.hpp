// Constructor strings ("https://example.com/books/:id") split into their components.
// https://urlpattern.spec.whatwg.org/#constructor-string-parsing
#pragma once

#include <expected>
#include <string_view>

#include "web/url_pattern.hpp"

namespace web::pattern {

// https://urlpattern.spec.whatwg.org/#parse-a-constructor-string
std::expected<UrlPattern::Init, PatternError> parse_constructor_string(std::string_view input);

}  // namespace web::pattern
