// Pattern strings: tokens, parts, and their conversion to regular expressions and back.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "web/url_pattern.hpp"

namespace web::pattern {

enum class TokenType : std::uint8_t {
  kOpen,
  kClose,
  kRegexp,
  kName,
  kChar,
  kEscapedChar,
  kOtherModifier,
  kAsterisk,
  kEnd,
  kInvalidChar,
};

struct Token {
  TokenType type;
  std::size_t index;  // in code points
  std::string value;  // UTF-8
};

enum class TokenizePolicy : std::uint8_t { kStrict, kLenient };

std::expected<std::vector<Token>, PatternError> tokenize(std::u32string_view input,
                                                         TokenizePolicy policy);

// kSegmentWildcard and kFullWildcard parts keep an empty value, and generate_regex rebuilds their
// expression from the options.
enum class ElementType : std::uint8_t { kFixedText, kRegexp, kSegmentWildcard, kFullWildcard };
enum class Modifier : std::uint8_t { kNone, kOptional, kZeroOrMore, kOneOrMore };

struct Element {
  ElementType type;
  std::string value;
  // name is the ":name" from the pattern or, for an unnamed group, a number counted from 0 in
  // parse order. Fixed-text parts leave it empty.
  Modifier modifier;
  std::string name, prefix, suffix;
};

struct Options {
  // delimiter is the one character a segment wildcard may not match. prefix is the one character
  // that, standing alone before a group, becomes that group's prefix instead of fixed text.
  char delimiter = 0;  // 0: none
  char prefix = 0;
  bool ignore_case = false;
};

constexpr Options kDefaultOptions{};
// Hostnames split on "." with no automatic prefix. Pathnames split on "/" and take "/" as the
// prefix.
constexpr Options kHostnameOptions{'.', 0, false};
constexpr Options kPathnameOptions{'/', '/', false};

using EncodingCallback = std::expected<std::string, PatternError> (*)(std::string_view);

// Each run of fixed text, and each group prefix and suffix, passes through encode before it is
// stored. A failing encode aborts the whole parse.
std::expected<std::vector<Element>, PatternError> parse_pattern_string(std::string_view input,
                                                                       const Options& options,
                                                                       EncodingCallback encode);

struct RegexAndNames {
  std::string regex;
  // Holds one entry per non-fixed part, in the same order as the capture groups in regex.
  std::vector<std::string> names;
};
RegexAndNames generate_regex(const std::vector<Element>& parts, const Options& options);
std::string generate_pattern_string(const std::vector<Element>& parts, const Options& options);
std::string escape_pattern_string(std::string_view input);

bool is_valid_name_code_point(char32_t cp, bool first);

// Whether a protocol pattern matches any special scheme (compiles it to find out).
std::expected<bool, PatternError> protocol_matches_special_scheme(std::string_view protocol);

// Parses a constructor string ("https://example.com/*") into its components.
std::expected<UrlPattern::Init, PatternError> parse_constructor_string(std::string_view input);

}  // namespace web::pattern
