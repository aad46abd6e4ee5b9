// Components with custom regular expressions, run on std::regex. The standard's expressions are
// ECMAScript with the v flag; std::regex has no v-flag classes, named groups, lookbehind or
// \p{…}, and its matcher recurses once per input character. What can be translated is; what
// cannot fails to compile.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace web::pattern {

class StdRegex {
 public:
  // Whether a group's regexp uses only escapes the v flag allows and std::regex honours.
  static bool supports_escapes(std::string_view regexp);
  // `regexp` is a component's generated regular expression; `empty_is_undefined` holds, per
  // group, whether an empty capture reads as undefined (a JavaScript "(x)?" never captures "").
  // nullopt when the expression cannot be translated or std::regex rejects it.
  static std::optional<StdRegex> compile(std::string_view regexp, bool ignore_case,
                                         std::vector<bool> empty_is_undefined);

  // Matches the whole input; `groups` (if given) receives one value per group.
  bool match(std::string_view input, std::vector<std::optional<std::string>>* groups) const;

 private:
  struct Compiled;
  std::shared_ptr<const Compiled> compiled_;
};

}  // namespace web::pattern
