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
