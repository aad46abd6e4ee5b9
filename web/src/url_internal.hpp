// Scheme facts shared by the URL parser and URL patterns.
#pragma once

#include <cstdint>
#include <string_view>

namespace web {

enum class SchemeKind : std::uint8_t { kOther, kHttp, kHttps, kWs, kWss, kFtp, kFile };

SchemeKind scheme_kind(std::string_view scheme);
// The scheme's default port, or -1.
int default_port(SchemeKind kind);

}  // namespace web

#include <optional>
#include <string>

namespace web::detail {

// Component canonicalisation as the URL parser does it under a state override (used by URL
// patterns). Inputs may be any bytes; results are ASCII. nullopt means the parser would fail.
std::optional<std::string> canonical_protocol(std::string_view value);
std::string canonical_userinfo(std::string_view value);
std::optional<std::string> canonical_hostname(std::string_view value);
std::optional<std::string> canonical_port(std::string_view value, std::string_view protocol);
std::string canonical_pathname(std::string_view value);  // a path of a special URL
std::string canonical_opaque_pathname(std::string_view value);
std::string canonical_search(std::string_view value);
std::string canonical_hash(std::string_view value);

}  // namespace web::detail
