// One compiled component of a URL pattern and how it matches.
// https://urlpattern.spec.whatwg.org/#component
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "url_pattern/backtracking_matcher.hpp"
#include "url_pattern/pattern_parser.hpp"
#include "url_pattern/std_regex.hpp"
#include "web/url_pattern.hpp"

namespace web::pattern {

struct Component {
  // How the input is matched: compared with fixed text, by the backtracking matcher, or by
  // std::regex when a group has a custom regular expression.
  enum class Kind : std::uint8_t { kExact, kParts, kRegex };
  std::string pattern;
  std::vector<std::string> names;
  bool has_regexp_groups = false;
  bool ignore_case = false;
  Kind kind = Kind::kExact;
  std::string exact;
  BacktrackingMatcher parts;
  StdRegex regex;

  // Matches the whole input; `groups` (if given) receives one value per name.
  bool match(std::string_view input, std::vector<std::optional<std::string>>* groups) const;
};

// https://urlpattern.spec.whatwg.org/#compile-a-component
std::expected<Component, PatternError> compile_component(std::string_view input,
                                                         EncodingCallback encode,
                                                         const Options& options);

// https://urlpattern.spec.whatwg.org/#protocol-component-matches-a-special-scheme
bool matches_special_scheme(const Component& protocol);

// Whether a protocol pattern matches any special scheme (compiles it to find out).
// https://urlpattern.spec.whatwg.org/#compute-protocol-matches-a-special-scheme-flag
std::expected<bool, PatternError> protocol_matches_special_scheme(std::string_view protocol);

}  // namespace web::pattern
