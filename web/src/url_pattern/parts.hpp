// Part lists, what a pattern string parses into, and their conversions to a regular expression
// and back to a pattern string.
// https://urlpattern.spec.whatwg.org/#parts
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace web::pattern {

// https://urlpattern.spec.whatwg.org/#part-type
enum class PartType : std::uint8_t { kFixedText, kRegexp, kSegmentWildcard, kFullWildcard };
// https://urlpattern.spec.whatwg.org/#part-modifier
enum class Modifier : std::uint8_t { kNone, kOptional, kZeroOrMore, kOneOrMore };

// https://urlpattern.spec.whatwg.org/#part
struct Part {
  PartType type;
  std::string value;
  Modifier modifier;
  std::string name, prefix, suffix;
};

// https://urlpattern.spec.whatwg.org/#options
struct Options {
  char delimiter = 0;  // 0: none
  char prefix = 0;
  bool ignore_case = false;
};

// https://urlpattern.spec.whatwg.org/#default-options
constexpr Options kDefaultOptions{};
// https://urlpattern.spec.whatwg.org/#hostname-options
constexpr Options kHostnameOptions{'.', 0, false};
// https://urlpattern.spec.whatwg.org/#pathname-options
constexpr Options kPathnameOptions{'/', '/', false};

// https://urlpattern.spec.whatwg.org/#full-wildcard-regexp-value
constexpr std::string_view kFullWildcardRegexp = ".*";

// https://urlpattern.spec.whatwg.org/#generate-a-segment-wildcard-regexp
std::string segment_wildcard_regexp(const Options& options);

struct RegexAndNames {
  std::string regex;
  std::vector<std::string> names;
};
// https://urlpattern.spec.whatwg.org/#generate-a-regular-expression-and-name-list
RegexAndNames generate_regex(const std::vector<Part>& parts, const Options& options);
// https://urlpattern.spec.whatwg.org/#generate-a-pattern-string
std::string generate_pattern_string(const std::vector<Part>& parts, const Options& options);
// https://urlpattern.spec.whatwg.org/#escape-a-pattern-string
std::string escape_pattern_string(std::string_view input);

}  // namespace web::pattern
