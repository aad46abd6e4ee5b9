// Pattern strings ("/books/:id(\\d+)?") parsed into part lists.
// https://urlpattern.spec.whatwg.org/#parsing-pattern-strings
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "url_pattern/parts.hpp"
#include "web/url_pattern.hpp"

namespace web::pattern {

// https://urlpattern.spec.whatwg.org/#encoding-callback
using EncodingCallback = std::expected<std::string, PatternError> (*)(std::string_view);

// https://urlpattern.spec.whatwg.org/#parse-a-pattern-string
std::expected<std::vector<Part>, PatternError> parse_pattern_string(std::string_view input,
                                                                    const Options& options,
                                                                    EncodingCallback encode);

}  // namespace web::pattern
