#include "url_pattern/process_init.hpp"

#include <optional>
#include <string>

#include "url_internal.hpp"
#include "url_pattern/canonicalize.hpp"
#include "url_pattern/error.hpp"
#include "url_pattern/parts.hpp"

namespace web::pattern {

namespace {

bool is_special_scheme(std::string_view s) {
  return scheme_kind(s) != SchemeKind::kOther;
}

// https://urlpattern.spec.whatwg.org/#process-a-base-url-string
std::string process_base_string(std::string_view s, InitType type) {
  // 2. If type is not "pattern" return input.
  // 3. Return the result of escaping a pattern string given input.
  return type == InitType::kPattern ? escape_pattern_string(s) : std::string(s);
}

// https://urlpattern.spec.whatwg.org/#is-an-absolute-pathname
bool is_absolute_pathname(std::string_view s, InitType type) {
  // 1. If input is the empty string, then return false.
  if (s.empty()) return false;
  // 2. If input[0] is U+002F (/), then return true.
  if (s[0] == '/') return true;
  // 3. If type is "url", then return false.
  // 4. If input's code point length is less than 2, then return false.
  if (type == InitType::kUrl || s.size() < 2) return false;
  // 5.-6. If input[0] is U+005C (\) or U+007B ({) and input[1] is U+002F (/), then return true.
  return (s[0] == '\\' || s[0] == '{') && s[1] == '/';
}

}  // namespace

// https://urlpattern.spec.whatwg.org/#process-a-urlpatterninit
std::expected<UrlPattern::Init, PatternError> process_init(const UrlPattern::Init& init,
                                                           InitType type,
                                                           const UrlPattern::Init& defaults) {
  UrlPattern::Init result = defaults;
  result.base_url.reset();
  std::optional<Url> base;
  // 11. If init["baseURL"] exists: each component the init leaves out, and none before it,
  //     comes from the base URL.
  if (init.base_url) {
    // 1. Set baseURL to the result of running the basic URL parser on init["baseURL"].
    // 2. If baseURL is failure, then throw a TypeError.
    auto b = Url::parse(*init.base_url);
    if (!b) return error("bad base URL '" + *init.base_url + "'");
    base = std::move(*b);
    if (!init.protocol) result.protocol = process_base_string(base->scheme(), type);
    // 4. If type is not "pattern" and init contains none of "protocol", "hostname", "port" and
    //    "username", then set result["username"] to the result of processing a base URL string
    //    given baseURL's username and type.
    if (type != InitType::kPattern && !init.protocol && !init.hostname && !init.port &&
        !init.username)
      result.username = process_base_string(base->username(), type);
    if (type != InitType::kPattern && !init.protocol && !init.hostname && !init.port &&
        !init.username && !init.password)
      result.password = process_base_string(base->password(), type);
    if (!init.protocol && !init.hostname)
      result.hostname = process_base_string(base->hostname(), type);
    if (!init.protocol && !init.hostname && !init.port)
      result.port = base->port() ? std::to_string(*base->port()) : std::string();
    if (!init.protocol && !init.hostname && !init.port && !init.pathname)
      result.pathname = process_base_string(base->pathname(), type);
    if (!init.protocol && !init.hostname && !init.port && !init.pathname && !init.search)
      result.search = process_base_string(base->query().value_or(""), type);
    if (!init.protocol && !init.hostname && !init.port && !init.pathname && !init.search &&
        !init.hash)
      result.hash = process_base_string(base->fragment().value_or(""), type);
  }
  // 12.-20. The init's own components; a pattern is taken as it is, a URL component is
  //         canonicalised.
  const bool pattern = type == InitType::kPattern;
  if (init.protocol) {
    // https://urlpattern.spec.whatwg.org/#process-protocol-for-init
    // 1. Let strippedValue be the given value with a single trailing U+003A (:) removed, if any.
    std::string_view v = *init.protocol;
    if (!v.empty() && v.back() == ':') v.remove_suffix(1);
    if (pattern) {
      result.protocol = std::string(v);
    } else {
      auto r = canonicalize_protocol(v);
      if (!r) return std::unexpected(r.error());
      result.protocol = std::move(*r);
    }
  }
  if (init.username)
    result.username = pattern ? *init.username : *canonicalize_userinfo(*init.username);
  if (init.password)
    result.password = pattern ? *init.password : *canonicalize_userinfo(*init.password);
  if (init.hostname) {
    if (pattern) {
      result.hostname = *init.hostname;
    } else {
      auto r = canonicalize_hostname(*init.hostname);
      if (!r) return std::unexpected(r.error());
      result.hostname = std::move(*r);
    }
  }
  // 16. Let resultProtocolString be result["protocol"] if it exists; otherwise the empty
  //     string.
  const std::string protocol = result.protocol.value_or("");
  if (init.port) {
    // https://urlpattern.spec.whatwg.org/#process-port-for-init
    if (pattern || init.port->empty()) {
      result.port = *init.port;
    } else {
      auto r = detail::canonical_port(*init.port, protocol);
      if (!r) return error("bad port '" + *init.port + "'");
      result.port = std::move(*r);
    }
  }
  // 18. If init["pathname"] exists:
  if (init.pathname) {
    std::string path = *init.pathname;
    // 2. A relative pathname is resolved against the base URL's path up to its last "/".
    if (base && !base->has_opaque_path() && !is_absolute_pathname(path, type)) {
      std::string base_path = process_base_string(base->pathname(), type);
      std::size_t slash = base_path.rfind('/');
      if (slash != std::string::npos) path = base_path.substr(0, slash + 1) + path;
    }
    // https://urlpattern.spec.whatwg.org/#process-pathname-for-init
    // 2. If protocolValue is a special scheme or the empty string, then return the result of
    //    running canonicalize a pathname given pathnameValue.
    // 3. Return the result of running canonicalize an opaque pathname given pathnameValue.
    if (pattern) {
      result.pathname = std::move(path);
    } else {
      auto r = is_special_scheme(protocol) || protocol.empty() ? canonicalize_pathname(path)
                                                               : canonicalize_opaque_pathname(path);
      result.pathname = std::move(*r);
    }
  }
  if (init.search) {
    // https://urlpattern.spec.whatwg.org/#process-search-for-init
    // 1. Let strippedValue be the given value with a single leading U+003F (?) removed, if any.
    std::string_view v = *init.search;
    if (!v.empty() && v[0] == '?') v.remove_prefix(1);
    result.search = pattern ? std::string(v) : *canonicalize_search(v);
  }
  if (init.hash) {
    // https://urlpattern.spec.whatwg.org/#process-hash-for-init
    // 1. Let strippedValue be the given value with a single leading U+0023 (#) removed, if any.
    std::string_view v = *init.hash;
    if (!v.empty() && v[0] == '#') v.remove_prefix(1);
    result.hash = pattern ? std::string(v) : *canonicalize_hash(v);
  }
  return result;
}

}  // namespace web::pattern
