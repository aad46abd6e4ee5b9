#include "url_pattern/component.hpp"

#include <array>

#include "text.hpp"
#include "url_pattern/canonicalize.hpp"
#include "url_pattern/error.hpp"

namespace web::pattern {

bool Component::match(std::string_view input,
                      std::vector<std::optional<std::string>>* groups) const {
  switch (kind) {
    case Kind::kExact:
      return ignore_case ? detail::iequals(input, exact) : input == exact;
    case Kind::kParts:
      return parts.match(input, groups);
    case Kind::kRegex:
      break;
  }
  return regex.match(input, groups);
}

std::expected<Component, PatternError> compile_component(std::string_view input,
                                                         EncodingCallback encode,
                                                         const Options& options) {
  // 1. Let part list be the result of running parse a pattern string given input, options, and
  //    encoding callback.
  auto parts = parse_pattern_string(input, options, encode);
  if (!parts) return std::unexpected(parts.error());
  Component c;
  // 5. Let pattern string be the result of running generate a pattern string given part list
  //    and options.
  c.pattern = generate_pattern_string(*parts, options);
  c.ignore_case = options.ignore_case;
  // 6. Let has regexp groups be false. 7. For each part of part list: if part's type is
  //    "regexp", then set has regexp groups to true.
  for (const Part& p : *parts)
    c.has_regexp_groups = c.has_regexp_groups || p.type == PartType::kRegexp;
  // The standard always compiles the generated regular expression; matching fixed text
  // directly and other parts by backtracking gives the same results without it.
  if (parts->empty()) {
    c.kind = Component::Kind::kExact;
    return c;
  }
  if (parts->size() == 1 && (*parts)[0].type == PartType::kFixedText &&
      (*parts)[0].modifier == Modifier::kNone) {
    c.kind = Component::Kind::kExact;
    c.exact = (*parts)[0].value;
    return c;
  }
  if (!c.has_regexp_groups) {
    c.kind = Component::Kind::kParts;
    c.parts = BacktrackingMatcher(*parts, options);
    for (const Part& p : *parts)
      if (p.type != PartType::kFixedText) c.names.push_back(p.name);
    return c;
  }
  std::vector<bool> empty_is_undefined;
  for (const Part& p : *parts) {
    if (p.type == PartType::kFixedText) continue;
    if (p.type == PartType::kRegexp && !StdRegex::supports_escapes(p.value))
      return error("bad regular expression '" + p.value + "'");
    empty_is_undefined.push_back(p.modifier == Modifier::kOptional && p.prefix.empty() &&
                                 p.suffix.empty());
  }
  // 2. Let (regular expression string, name list) be the result of running generate a regular
  //    expression and name list given part list and options.
  RegexAndNames gen = generate_regex(*parts, options);
  c.names = std::move(gen.names);
  c.kind = Component::Kind::kRegex;
  // 4. Let regular expression be RegExpCreate(regular expression string, flags). If this
  //    throws an exception, catch it, and throw a TypeError.
  auto regex = StdRegex::compile(gen.regex, options.ignore_case, std::move(empty_is_undefined));
  if (!regex) return error("bad regular expression in '" + std::string(input) + "'");
  c.regex = std::move(*regex);
  return c;
}

namespace {

// https://url.spec.whatwg.org/#special-scheme
constexpr std::array<std::string_view, 6> kSpecialSchemes = {"ftp",   "file", "http",
                                                             "https", "ws",   "wss"};

}  // namespace

bool matches_special_scheme(const Component& protocol) {
  // 1. Let special scheme list be a list populated with all of the special schemes.
  // 2. For each scheme of special scheme list: if the result of running protocol component
  //    matches scheme is not null, then return true.
  for (std::string_view s : kSpecialSchemes)
    if (protocol.match(s, nullptr)) return true;
  // 3. Return false.
  return false;
}

std::expected<bool, PatternError> protocol_matches_special_scheme(std::string_view protocol) {
  auto c = compile_component(protocol, canonicalize_protocol, kDefaultOptions);
  if (!c) return std::unexpected(c.error());
  return matches_special_scheme(*c);
}

}  // namespace web::pattern
