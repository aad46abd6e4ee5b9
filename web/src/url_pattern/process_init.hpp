// Init dictionaries completed from their base URL and canonicalised.
// https://urlpattern.spec.whatwg.org/#process-a-urlpatterninit
#pragma once

#include <cstdint>
#include <expected>

#include "web/url_pattern.hpp"

namespace web::pattern {

// Whether the init holds patterns (to compile) or URL components (to match).
enum class InitType : std::uint8_t { kPattern, kUrl };

// `defaults` stand for the components the init and its base URL leave out.
std::expected<UrlPattern::Init, PatternError> process_init(const UrlPattern::Init& init,
                                                           InitType type,
                                                           const UrlPattern::Init& defaults);

}  // namespace web::pattern
