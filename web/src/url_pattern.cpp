#include "web/url_pattern.hpp"

#include <array>
#include <vector>

#include "url_internal.hpp"
#include "url_pattern/canonicalize.hpp"
#include "url_pattern/component.hpp"
#include "url_pattern/constructor_string_parser.hpp"
#include "url_pattern/error.hpp"
#include "url_pattern/process_init.hpp"

namespace web {

using namespace pattern;

namespace {

// https://urlpattern.spec.whatwg.org/#hostname-pattern-is-an-ipv6-address
bool hostname_is_ipv6(std::string_view s) {
  // 1. If input's code point length is less than 2, then return false.
  if (s.size() < 2) return false;
  // 3.-5. "[" first, or "{[" or "\[".
  return s[0] == '[' || ((s[0] == '{' || s[0] == '\\') && s[1] == '[');
}

// https://urlpattern.spec.whatwg.org/#create-a-component-match-result
UrlPattern::ComponentResult component_result(const Component& c, std::string_view input,
                                             std::vector<std::optional<std::string>>& values) {
  UrlPattern::ComponentResult r;
  // 2. Set result["input"] to input.
  r.input = input;
  // 5. While index is less than Get(execResult, "length"): set groups[component's group name
  //    list[index − 1]] to Get(execResult, ToString(index)).
  for (std::size_t i = 0; i < c.names.size() && i < values.size(); ++i)
    r.groups[c.names[i]] = std::move(values[i]);
  return r;
}

}  // namespace

// https://urlpattern.spec.whatwg.org/#url-pattern
struct UrlPattern::Impl {
  std::array<Component, 8> components;  // protocol, username, ..., hash

  // https://urlpattern.spec.whatwg.org/#url-pattern-match
  // Matches component inputs; fills `result` when given.
  bool match(const std::array<std::string, 8>& inputs, Result* result) const {
    std::array<std::vector<std::optional<std::string>>, 8> values;
    // 21. If protocolExecResult, usernameExecResult, ... or hashExecResult are null then return
    //     null.
    for (std::size_t i = 0; i < 8; ++i)
      if (!components[i].match(inputs[i], result ? &values[i] : nullptr)) return false;
    // 24.-31. Set result[component] to the result of creating a component match result.
    if (result) {
      ComponentResult* out[8] = {&result->protocol, &result->username, &result->password,
                                 &result->hostname, &result->port,     &result->pathname,
                                 &result->search,   &result->hash};
      for (std::size_t i = 0; i < 8; ++i)
        *out[i] = component_result(components[i], inputs[i], values[i]);
    }
    return true;
  }
};

// https://urlpattern.spec.whatwg.org/#url-pattern-create
std::expected<UrlPattern, PatternError> UrlPattern::create(const Init& init, bool ignore_case) {
  // 4. Let processedInit be the result of process a URLPatternInit given init, "pattern", null,
  //    null, null, null, null, null, null and null.
  auto processed = process_init(init, InitType::kPattern, Init{});
  if (!processed) return std::unexpected(processed.error());
  Init& p = *processed;
  // 5. For each componentName: if processedInit[componentName] does not exist, then set
  //    processedInit[componentName] to "*".
  for (auto* f : {&p.protocol, &p.username, &p.password, &p.hostname, &p.port, &p.pathname,
                  &p.search, &p.hash})
    if (!*f) *f = "*";
  // 6. If processedInit["protocol"] is a special scheme and processedInit["port"] is a string
  //    which represents its corresponding default port in radix-10 using ASCII digits then set
  //    processedInit["port"] to the empty string.
  SchemeKind kind = scheme_kind(*p.protocol);
  if (kind != SchemeKind::kOther && default_port(kind) >= 0 &&
      *p.port == std::to_string(default_port(kind)))
    *p.port = "";
  auto impl = std::make_shared<Impl>();
  auto& c = impl->components;
  Options options = kDefaultOptions;
  struct Step {
    const std::string& input;
    EncodingCallback encode;
    const Options* options;
  };
  Options hostname_options = kHostnameOptions;
  // 11. If the result running hostname pattern is an IPv6 address given
  //     processedInit["hostname"] is true, then compile it with canonicalize an IPv6 hostname.
  const bool ipv6 = hostname_is_ipv6(*p.hostname);
  // 8.-13. Protocol, username, password, hostname and port, case-sensitive.
  const Step first[] = {
      {*p.protocol, canonicalize_protocol, &options},
      {*p.username, canonicalize_userinfo, &options},
      {*p.password, canonicalize_userinfo, &options},
      {*p.hostname, ipv6 ? canonicalize_ipv6_hostname : canonicalize_hostname, &hostname_options},
      {*p.port, canonicalize_port, &options},
  };
  for (std::size_t i = 0; i < 5; ++i) {
    auto r = compile_component(first[i].input, first[i].encode, *first[i].options);
    if (!r) return std::unexpected(r.error());
    c[i] = std::move(*r);
  }
  // 14. Let compileOptions be a copy of the default options with the ignore case property set
  //     to options["ignoreCase"].
  Options compile_options = kDefaultOptions;
  compile_options.ignore_case = ignore_case;
  Options path_options = kPathnameOptions;
  path_options.ignore_case = ignore_case;
  // 15. If the result of running protocol component matches a special scheme given urlPattern's
  //     protocol component is true, then the pathname compiles with canonicalize a pathname and
  //     the pathname options; 16. otherwise with canonicalize an opaque pathname and
  //     compileOptions.
  const bool special = matches_special_scheme(c[0]);
  auto path =
      compile_component(*p.pathname, special ? canonicalize_pathname : canonicalize_opaque_pathname,
                        special ? path_options : compile_options);
  if (!path) return std::unexpected(path.error());
  c[5] = std::move(*path);
  auto search = compile_component(*p.search, canonicalize_search, compile_options);
  if (!search) return std::unexpected(search.error());
  c[6] = std::move(*search);
  auto hash = compile_component(*p.hash, canonicalize_hash, compile_options);
  if (!hash) return std::unexpected(hash.error());
  c[7] = std::move(*hash);
  UrlPattern pattern;
  pattern.impl_ = std::move(impl);
  return pattern;
}

namespace {

// https://urlpattern.spec.whatwg.org/#url-pattern-match (step 12: the components of a URL)
std::array<std::string, 8> url_inputs(const Url& url) {
  return {std::string(url.scheme()),
          std::string(url.username()),
          std::string(url.password()),
          std::string(url.hostname()),
          url.port() ? std::to_string(*url.port()) : std::string(),
          std::string(url.pathname()),
          std::string(url.query().value_or("")),
          std::string(url.fragment().value_or(""))};
}

const std::string kEmpty;

}  // namespace

// https://urlpattern.spec.whatwg.org/#url-pattern-create (input a string)
std::expected<UrlPattern, PatternError> UrlPattern::parse(std::string_view constructor_string,
                                                          std::optional<std::string_view> base,
                                                          bool ignore_case) {
  // 1. Set init to the result of running parse a constructor string given input.
  auto init = parse_constructor_string(constructor_string);
  if (!init) return std::unexpected(init.error());
  // 2. If baseURL is null and init["protocol"] does not exist, then throw a TypeError.
  if (!base && !init->protocol) return error("relative pattern without a base URL");
  // 3. If baseURL is not null, set init["baseURL"] to baseURL.
  if (base) init->base_url = std::string(*base);
  return create(*init, ignore_case);
}

std::expected<UrlPattern, PatternError> UrlPattern::compile(const Init& init, bool ignore_case) {
  return create(init, ignore_case);
}

// https://urlpattern.spec.whatwg.org/#dom-urlpattern-protocol and the other getters: the
// component's pattern string.
const std::string& UrlPattern::protocol() const {
  return impl_ ? impl_->components[0].pattern : kEmpty;
}
const std::string& UrlPattern::username() const {
  return impl_ ? impl_->components[1].pattern : kEmpty;
}
const std::string& UrlPattern::password() const {
  return impl_ ? impl_->components[2].pattern : kEmpty;
}
const std::string& UrlPattern::hostname() const {
  return impl_ ? impl_->components[3].pattern : kEmpty;
}
const std::string& UrlPattern::port() const {
  return impl_ ? impl_->components[4].pattern : kEmpty;
}
const std::string& UrlPattern::pathname() const {
  return impl_ ? impl_->components[5].pattern : kEmpty;
}
const std::string& UrlPattern::search() const {
  return impl_ ? impl_->components[6].pattern : kEmpty;
}
const std::string& UrlPattern::hash() const {
  return impl_ ? impl_->components[7].pattern : kEmpty;
}

// https://urlpattern.spec.whatwg.org/#dom-urlpattern-test
bool UrlPattern::test(const Url& url) const {
  return impl_ && impl_->match(url_inputs(url), nullptr);
}

// https://urlpattern.spec.whatwg.org/#dom-urlpattern-exec
std::optional<UrlPattern::Result> UrlPattern::exec(const Url& url) const {
  if (!impl_) return std::nullopt;
  Result r;
  if (!impl_->match(url_inputs(url), &r)) return std::nullopt;
  return r;
}

std::expected<std::optional<UrlPattern::Result>, PatternError> UrlPattern::exec(
    std::string_view input, std::optional<std::string_view> base) const {
  // 12.2. If input is a string: a base URL or an input that fails to parse matches nothing.
  std::optional<Url> base_url;
  if (base) {
    auto b = Url::parse(*base);
    if (!b) return std::optional<Result>();
    base_url = std::move(*b);
  }
  auto url = Url::parse(input, base_url ? &*base_url : nullptr);
  if (!url) return std::optional<Result>();
  return exec(*url);
}

std::expected<std::optional<UrlPattern::Result>, PatternError> UrlPattern::exec(
    const Init& input) const {
  if (!impl_) return std::optional<Result>();
  // 11. If input is a URLPatternInit: process it as "url" over empty components; if this
  //     throws an exception, catch it, and return null.
  Init defaults;
  for (auto* f : {&defaults.protocol, &defaults.username, &defaults.password, &defaults.hostname,
                  &defaults.port, &defaults.pathname, &defaults.search, &defaults.hash})
    *f = "";
  auto applied = process_init(input, InitType::kUrl, defaults);
  if (!applied) return std::optional<Result>();
  std::array<std::string, 8> inputs = {*applied->protocol, *applied->username, *applied->password,
                                       *applied->hostname, *applied->port,     *applied->pathname,
                                       *applied->search,   *applied->hash};
  Result r;
  if (!impl_->match(inputs, &r)) return std::optional<Result>();
  return std::optional<Result>(std::move(r));
}

}  // namespace web
