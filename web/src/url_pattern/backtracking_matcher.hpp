// Components without custom regular expressions, matched directly: backtracking in the order
// the standard's generated regular expression would, remembering failures so the time stays
// polynomial.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "url_pattern/parts.hpp"

namespace web::pattern {

// A part as the matcher sees it, with modifiers turned into run bounds.
struct Piece {
  enum class Kind : std::uint8_t { kText, kGroup };
  Kind kind = Kind::kText;
  std::string text;  // kText, repeated text_min..text_max times (greedy)
  std::size_t text_min = 1, text_max = 1;
  std::string prefix, suffix;  // kGroup
  bool any = false;            // value class: any character, else anything but the delimiter
  bool lazy = false;
  std::size_t run_min = 0;
  bool skippable = false;  // the group may be absent, leaving its capture undefined
  bool repeats = false;    // prefix value (suffix prefix value)* suffix
  std::size_t group = 0;
};

class BacktrackingMatcher {
 public:
  BacktrackingMatcher() = default;
  // `parts` hold no regexp part.
  BacktrackingMatcher(const std::vector<Part>& parts, const Options& options);

  // Matches the whole input; `groups` (if given) receives one value per group.
  bool match(std::string_view input, std::vector<std::optional<std::string>>* groups) const;

 private:
  friend class MatchRun;
  std::vector<Piece> pieces_;
  std::size_t group_count_ = 0;
  bool has_repeats_ = false;
  char delimiter_ = 0;
  bool ignore_case_ = false;
};

}  // namespace web::pattern
