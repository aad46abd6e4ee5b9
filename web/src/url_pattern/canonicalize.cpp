#include "url_pattern/canonicalize.hpp"

#include <algorithm>

#include "text.hpp"
#include "url_internal.hpp"
#include "url_pattern/error.hpp"

namespace web::pattern {

// Each callback leaves the empty string as it is and otherwise runs the URL parser's
// canonicalisation of its component (a state override on a dummy URL in the standard).

namespace {

Canonical or_error(std::optional<std::string> canonical, std::string_view what,
                   std::string_view v) {
  if (!canonical) return error("bad " + std::string(what) + " '" + std::string(v) + "'");
  return std::move(*canonical);
}

}  // namespace

Canonical canonicalize_protocol(std::string_view v) {
  if (v.empty()) return std::string();
  return or_error(detail::canonical_protocol(v), "protocol", v);
}

Canonical canonicalize_userinfo(std::string_view v) {
  return detail::canonical_userinfo(v);
}

Canonical canonicalize_hostname(std::string_view v) {
  if (v.empty()) return std::string();
  return or_error(detail::canonical_hostname(v), "hostname", v);
}

Canonical canonicalize_ipv6_hostname(std::string_view v) {
  std::string out;
  // 2. For each code point in value: only ASCII hex digits, "[", "]" and ":" are valid; each
  //    is appended ASCII-lowercased.
  for (char c : v) {
    if (!detail::is_hex(c) && c != '[' && c != ']' && c != ':')
      return error("bad IPv6 hostname '" + std::string(v) + "'");
    out.push_back(detail::to_lower(c));
  }
  return out;
}

Canonical canonicalize_port(std::string_view v) {
  if (v.empty()) return std::string();
  return or_error(detail::canonical_port(v, ""), "port", v);
}

Canonical canonicalize_pathname(std::string_view v) {
  // 1. If value is the empty string, return value.
  if (v.empty()) return std::string();
  // 2. Let leading slash be true if the first code point in value is U+002F (/).
  const bool leading_slash = v[0] == '/';
  // 3. Let modified value be "/-" if leading slash is false and otherwise the empty string.
  std::string modified = leading_slash ? "" : "/-";
  // 4. Append value to the end of modified value.
  modified += v;
  std::string r = detail::canonical_pathname(modified);
  // 9. If leading slash is false, then set result to the code point substring from 2 to the
  //    end of the string within result.
  return leading_slash ? r : r.substr(std::min<std::size_t>(2, r.size()));
}

Canonical canonicalize_opaque_pathname(std::string_view v) {
  return detail::canonical_opaque_pathname(v);
}

Canonical canonicalize_search(std::string_view v) {
  return detail::canonical_search(v);
}

Canonical canonicalize_hash(std::string_view v) {
  return detail::canonical_hash(v);
}

}  // namespace web::pattern
