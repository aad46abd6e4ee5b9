#include "url_pattern/backtracking_matcher.hpp"

#include <cstdint>

#include "text.hpp"

namespace web::pattern {

namespace {

// Repeated groups recurse once per round.
constexpr std::size_t kMaxRepeatInput = 8192;

// Modifiers become bounds. Without affixes a repeated wildcard reads as one greedy run of its
// class, which is what "((?:[^/]+?)+)" and "((?:.*)*)" amount to; full wildcards absorb any
// repetition of themselves.
Piece to_piece(const Part& part, std::size_t group) {
  Piece p;
  if (part.type == PartType::kFixedText) {
    p.text = part.value;
    if (part.modifier == Modifier::kOptional || part.modifier == Modifier::kZeroOrMore)
      p.text_min = 0;
    if (part.modifier == Modifier::kZeroOrMore || part.modifier == Modifier::kOneOrMore)
      p.text_max = SIZE_MAX;
    // Text that encoded to nothing ("{\t}*") matches the empty string however often it
    // repeats; counting its repetitions would never end.
    if (p.text.empty()) p.text_min = p.text_max = 0;
    return p;
  }
  p.kind = Piece::Kind::kGroup;
  p.group = group;
  p.prefix = part.prefix;
  p.suffix = part.suffix;
  const bool affixes = !p.prefix.empty() || !p.suffix.empty();
  const bool segment = part.type == PartType::kSegmentWildcard;
  p.any = !segment;
  p.lazy = segment;
  p.run_min = segment ? 1 : 0;
  switch (part.modifier) {
    case Modifier::kNone:
      break;
    case Modifier::kOptional:
      p.skippable = true;
      if (!affixes) p.run_min = 1;  // an empty round of "(x)?" does not count
      break;
    case Modifier::kZeroOrMore:
    case Modifier::kOneOrMore:
      if (!affixes) {
        p.lazy = false;
        if (part.modifier == Modifier::kZeroOrMore) p.run_min = 0;
      } else {
        p.skippable = part.modifier == Modifier::kZeroOrMore;
        p.repeats = segment;
      }
      break;
  }
  return p;
}

}  // namespace

// One match of one input.
class MatchRun {
 public:
  MatchRun(const BacktrackingMatcher& matcher, std::string_view input)
      : c(matcher), in(input), captures(matcher.group_count_) {
    if (c.group_count_ > 1 || c.has_repeats_)
      failed.assign(2 * (c.pieces_.size() + 1) * (in.size() + 1), 0);
  }

  const BacktrackingMatcher& c;
  std::string_view in;
  std::vector<std::optional<std::string_view>> captures;
  std::vector<std::uint8_t> failed;  // [what][piece][position]; empty: nothing remembered

  bool text_at(std::size_t at, std::string_view text) const {
    if (at + text.size() > in.size()) return false;
    return c.ignore_case_ ? detail::iequals(in.substr(at, text.size()), text)
                          : in.compare(at, text.size(), text) == 0;
  }
  std::uint8_t* memo(std::size_t what, std::size_t i, std::size_t pos) {
    if (failed.empty()) return nullptr;
    return &failed[(what * (c.pieces_.size() + 1) + i) * (in.size() + 1) + pos];
  }
  bool allowed(const Piece& p, char ch) const {
    return p.any ? (ch != '\n' && ch != '\r') : (!c.delimiter_ || ch != c.delimiter_);
  }
  // Tries the ends of a group's value in the order its quantifier would.
  template <class F>
  bool each_end(const Piece& p, std::size_t start, F&& f) const {
    std::size_t max = start;
    while (max < in.size() && allowed(p, in[max])) ++max;
    if (max - start < p.run_min) return false;
    if (p.lazy) {
      for (std::size_t e = start + p.run_min; e <= max; ++e)
        if (f(e)) return true;
    } else {
      for (std::size_t e = max + 1; e-- > start + p.run_min;)
        if (f(e)) return true;
    }
    return false;
  }

  bool match(std::size_t i, std::size_t pos) {
    if (i == c.pieces_.size()) return pos == in.size();
    std::uint8_t* m = memo(0, i, pos);
    if (m && *m) return false;
    bool ok = match_piece(i, pos);
    if (!ok && m) *m = 1;
    return ok;
  }

  bool match_piece(std::size_t i, std::size_t pos) {
    const Piece& p = c.pieces_[i];
    if (p.kind == Piece::Kind::kText) {
      std::size_t reps = 0;
      while (reps < p.text_max && text_at(pos + reps * p.text.size(), p.text)) ++reps;
      if (reps < p.text_min) return false;
      for (std::size_t r = reps + 1; r-- > p.text_min;)
        if (match(i + 1, pos + r * p.text.size())) return true;
      return false;
    }
    if (text_at(pos, p.prefix)) {
      const std::size_t start = pos + p.prefix.size();
      const bool taken =
          p.repeats ? repeat(i, start, start)
                    : each_end(p, start, [&](std::size_t e) { return finish(i, start, e); });
      if (taken) return true;
    }
    if (!p.skippable) return false;
    captures[p.group].reset();
    return match(i + 1, pos);
  }

  // The group's value ends at `e`: then its suffix and the rest of the pattern.
  bool finish(std::size_t i, std::size_t start, std::size_t e) {
    const Piece& p = c.pieces_[i];
    if (!text_at(e, p.suffix)) return false;
    captures[p.group] = in.substr(start, e - start);
    if (match(i + 1, e + p.suffix.size())) return true;
    captures[p.group].reset();
    return false;
  }

  // One capture over all the values; the repetition is greedy, so after each value another
  // round is tried before stopping.
  bool repeat(std::size_t i, std::size_t start, std::size_t value_start) {
    std::uint8_t* m = memo(1, i, value_start);
    if (m && *m) return false;
    const Piece& p = c.pieces_[i];
    bool ok = each_end(p, value_start, [&](std::size_t e) {
      if (text_at(e, p.suffix) && text_at(e + p.suffix.size(), p.prefix) &&
          repeat(i, start, e + p.suffix.size() + p.prefix.size()))
        return true;
      return finish(i, start, e);
    });
    if (!ok && m) *m = 1;
    return ok;
  }
};

BacktrackingMatcher::BacktrackingMatcher(const std::vector<Part>& parts, const Options& options)
    : delimiter_(options.delimiter), ignore_case_(options.ignore_case) {
  for (const Part& p : parts) {
    pieces_.push_back(to_piece(p, group_count_));
    has_repeats_ = has_repeats_ || pieces_.back().repeats;
    if (p.type != PartType::kFixedText) ++group_count_;
  }
}

bool BacktrackingMatcher::match(std::string_view input,
                                std::vector<std::optional<std::string>>* groups) const {
  if (has_repeats_ && input.size() > kMaxRepeatInput) return false;
  MatchRun run(*this, input);
  if (!run.match(0, 0)) return false;
  if (groups)
    for (const auto& c : run.captures)
      groups->push_back(c ? std::optional<std::string>(std::string(*c)) : std::nullopt);
  return true;
}

}  // namespace web::pattern
