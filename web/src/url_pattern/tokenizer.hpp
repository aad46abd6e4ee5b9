// Pattern strings as tokens.
// https://urlpattern.spec.whatwg.org/#tokenizing
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "web/url_pattern.hpp"

namespace web::pattern {

// https://urlpattern.spec.whatwg.org/#token-type
enum class TokenType : std::uint8_t {
  // "{" and "}" give kOpen and kClose, and a balanced "(...)" group gives kRegexp, whose value
  // leaves out the outer parentheses.
  kOpen,
  kClose,
  kRegexp,
  kName,
  kChar,
  // Holds only the code point after the backslash.
  kEscapedChar,
  kOtherModifier,
  kAsterisk,
  kEnd,
  // Produced only by lenient tokenizing, in place of the error that strict tokenizing would
  // return.
  kInvalidChar,
};

// https://urlpattern.spec.whatwg.org/#token
struct Token {
  TokenType type;
  // Points at the token's first source code point, so at the backslash, ":" or "(" that the value
  // leaves out.
  std::size_t index;  // in code points
  std::string value;  // UTF-8
};

// https://urlpattern.spec.whatwg.org/#tokenize-policy
enum class TokenizePolicy : std::uint8_t { kStrict, kLenient };

// https://urlpattern.spec.whatwg.org/#tokenize
std::expected<std::vector<Token>, PatternError> tokenize(std::u32string_view input,
                                                         TokenizePolicy policy);

// https://urlpattern.spec.whatwg.org/#is-a-valid-name-code-point
bool is_valid_name_code_point(char32_t cp, bool first);

}  // namespace web::pattern
