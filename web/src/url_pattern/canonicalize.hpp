// The encoding callbacks: pattern text canonicalised as the URL parser would canonicalise
// each component.
// https://urlpattern.spec.whatwg.org/#canon-encoding-callbacks
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "web/url_pattern.hpp"

namespace web::pattern {

using Canonical = std::expected<std::string, PatternError>;

// https://urlpattern.spec.whatwg.org/#canonicalize-a-protocol
Canonical canonicalize_protocol(std::string_view value);
// https://urlpattern.spec.whatwg.org/#canonicalize-a-username
// https://urlpattern.spec.whatwg.org/#canonicalize-a-password
Canonical canonicalize_userinfo(std::string_view value);
// https://urlpattern.spec.whatwg.org/#canonicalize-a-hostname
Canonical canonicalize_hostname(std::string_view value);
// https://urlpattern.spec.whatwg.org/#canonicalize-an-ipv6-hostname
Canonical canonicalize_ipv6_hostname(std::string_view value);
// https://urlpattern.spec.whatwg.org/#canonicalize-a-port
Canonical canonicalize_port(std::string_view value);
// https://urlpattern.spec.whatwg.org/#canonicalize-a-pathname
Canonical canonicalize_pathname(std::string_view value);
// https://urlpattern.spec.whatwg.org/#canonicalize-an-opaque-pathname
Canonical canonicalize_opaque_pathname(std::string_view value);
// https://urlpattern.spec.whatwg.org/#canonicalize-a-search
Canonical canonicalize_search(std::string_view value);
// https://urlpattern.spec.whatwg.org/#canonicalize-a-hash
Canonical canonicalize_hash(std::string_view value);

}  // namespace web::pattern
