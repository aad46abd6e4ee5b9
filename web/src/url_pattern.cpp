/*
 * Compiles a URL pattern into eight component matchers, in the order protocol, username, password,
 * hostname, port, pathname, search and hash, and matches URLs or component inputs against them.
 * UrlPattern::create runs process_init, which fills components from a base URL and strips ':', '?'
 * and '#'. It then sets each missing component to "*" and calls compile_component on each one.
 * compile_component picks one of three matchers: an exact string, a direct backtracking matcher
 * over Pieces, or a std::regex after to_std_regex has rewritten the syntax that std::regex lacks.
 * The protocol must be compiled before the pathname, because whether it can match a special scheme
 * decides how the pathname is encoded. test and exec build the eight inputs and stop at the first
 * component that fails; only a full match produces a Result.
 */
#include "web/url_pattern.hpp"

#include <array>
#include <cstdint>
#include <regex>
#include <vector>

#include "text.hpp"
#include "url_internal.hpp"
#include "url_pattern_internal.hpp"

namespace web {

using namespace pattern;

namespace {

using Encoded = std::expected<std::string, PatternError>;

// Every pattern error carries the "invalid pattern: " prefix in front of the given reason.
std::unexpected<PatternError> error(std::string why) {
  return std::unexpected(PatternError{"invalid pattern: " + std::move(why)});
}

// An empty value stays empty without being canonicalised. A value that detail::canonical_protocol
// rejects becomes an error that quotes the value.
Encoded encode_protocol(std::string_view v) {
  if (v.empty()) return std::string();
  auto r = detail::canonical_protocol(v);
  if (!r) return error("bad protocol '" + std::string(v) + "'");
  return std::move(*r);
}

// detail::canonical_userinfo returns a plain string, so this encoder never produces an error.
Encoded encode_userinfo(std::string_view v) {
  return detail::canonical_userinfo(v);
}

Encoded encode_hostname(std::string_view v) {
  if (v.empty()) return std::string();
  auto r = detail::canonical_hostname(v);
  if (!r) return error("bad hostname '" + std::string(v) + "'");
  return std::move(*r);
}

// Accepts only characters that detail::is_hex accepts, plus '[', ']' and ':', and passes each
// through detail::to_lower. Any other character, such as 'g', makes the whole hostname an error.
Encoded encode_ipv6_hostname(std::string_view v) {
  std::string out;
  for (char c : v) {
    if (!detail::is_hex(c) && c != '[' && c != ']' && c != ':')
      return error("bad IPv6 hostname '" + std::string(v) + "'");
    out.push_back(detail::to_lower(c));
  }
  return out;
}

// An empty protocol is passed here; process_init instead passes the real protocol when it
// canonicalises a port.
Encoded encode_port(std::string_view v) {
  if (v.empty()) return std::string();
  auto r = detail::canonical_port(v, "");
  if (!r) return error("bad port '" + std::string(v) + "'");
  return std::move(*r);
}

// A relative value gets "/-" in front so that canonical_pathname sees a path starting with a slash
// and a fixed first segment. The same two characters are cut off afterwards. For example, "foo" is
// canonicalised as "/-foo" and then returned without the "/-".
Encoded encode_pathname(std::string_view v) {
  if (v.empty()) return std::string();
  const bool leading_slash = v[0] == '/';
  std::string modified = leading_slash ? "" : "/-";
  modified += v;
  std::string r = detail::canonical_pathname(modified);
  // std::min keeps substr in range if the canonical result is shorter than two characters.
  return leading_slash ? r : r.substr(std::min<std::size_t>(2, r.size()));
}

Encoded encode_opaque_pathname(std::string_view v) {
  return detail::canonical_opaque_pathname(v);
}
Encoded encode_search(std::string_view v) {
  return detail::canonical_search(v);
}
Encoded encode_hash(std::string_view v) {
  return detail::canonical_hash(v);
}

// Any scheme that scheme_kind maps to something other than kOther counts as special.
bool is_special_scheme(std::string_view s) {
  return scheme_kind(s) != SchemeKind::kOther;
}

// Patterns compile with the v flag, under which an escaped letter must mean something. Returns
// false too for escapes std::regex cannot honour.
bool valid_v_flag_escapes(std::string_view re) {
  // Inside a bracket class more punctuation may be escaped. For example, "\-" passes inside
  // "[...]" but fails outside it.
  int class_depth = 0;
  for (std::size_t i = 0; i < re.size(); ++i) {
    char c = re[i];
    if (c == '[') {
      ++class_depth;
    } else if (c == ']' && class_depth > 0) {
      --class_depth;
    } else if (c == '\\') {
      // A backslash at the very end escapes nothing and is rejected.
      if (++i == re.size()) return false;
      char e = re[i];
      if (detail::is_alpha(e)) {
        // \p{...} and \k<...> are valid but std::regex would read them as literals.
        if (std::string_view("dDwWsSbBfnrtvcxu").find(e) == std::string_view::npos) return false;
      } else if (!detail::is_digit(e)) {
        std::string_view allowed =
            class_depth ? "^$\\.*+?()[]{}|/-&!#%,:;<=>@`~" : "^$\\.*+?()[]{}|/";
        if (allowed.find(e) == std::string_view::npos) return false;
      }
    }
  }
  return true;
}

// Declared ahead because class_operand and translate_class call each other for nested classes.
std::optional<std::string> translate_class(std::string_view js, std::size_t& i);

// One operand of a v-flag class: a nested class, an escape, or a character (perhaps a range).
std::optional<std::string> class_operand(std::string_view js, std::size_t& i) {
  // A nested class is translated recursively, and `i` ends up past its closing ']'.
  if (js[i] == '[') return translate_class(js, i);
  std::size_t start = i;
  // An escape takes two characters, and a plain character takes one.
  i += js[i] == '\\' ? 2 : 1;
  // A range such as "a-z" also takes the '-' and its end, or three characters when the end is
  // escaped. "--" is left alone as an operator, and a '-' before ']' is left as a literal.
  if (i + 1 < js.size() && js[i] == '-' && js[i + 1] != '-' && js[i + 1] != ']') {
    i += js[i + 1] == '\\' ? 3 : 2;
  }
  // The range end or the escape ran past the input.
  if (i > js.size()) return std::nullopt;
  std::string atom(js.substr(start, i - start));
  // Class escapes such as "\d" work outside brackets and are returned bare. Any other atom becomes
  // a one-item class: "x" becomes "[x]" and "a-z" becomes "[a-z]".
  if (atom.size() == 2 && atom[0] == '\\' &&
      std::string_view("dDwWsS").find(atom[1]) != std::string_view::npos)
    return atom;
  return "[" + atom + "]";
}

// The v flag's classes nest and combine with "--" (difference) and "&&" (intersection);
// std::regex has neither, so they become lookaheads in front of the first operand.
std::optional<std::string> translate_class(std::string_view js, std::size_t& i) {
  // `j` starts after the '[' and after a '^' if there is one.
  std::size_t j = i + 1;
  const bool negate = j < js.size() && js[j] == '^';
  if (negate) ++j;
  if (j < js.size() && js[j] == ']') {  // "[]" matches nothing, "[^]" anything
    i = j + 1;
    return negate ? "[\\s\\S]" : "(?!)";
  }
  // Remembers the opening '[' so that a plain class can be copied verbatim.
  const std::size_t open = i;
  std::vector<std::string> operands;
  std::string ops;
  bool nested = false;
  // Collects operands and "--"/"&&" operators up to the closing ']'; each operator is recorded by
  // its first character.
  while (j < js.size() && js[j] != ']') {
    nested = nested || js[j] == '[';
    if (js.compare(j, 2, "--") == 0 || js.compare(j, 2, "&&") == 0) {
      ops.push_back(js[j]);
      j += 2;
      continue;
    }
    auto operand = class_operand(js, j);
    if (!operand) return std::nullopt;
    operands.push_back(std::move(*operand));
  }
  // An unterminated class or a class with no operands is rejected.
  if (j >= js.size() || operands.empty()) return std::nullopt;
  i = j + 1;
  // A class with no nesting and no operators, such as "[a-z]", needs no rewriting.
  if (ops.empty() && !nested) return std::string(js.substr(open, i - open));
  std::string body;
  if (!ops.empty()) {
    // Operators must sit between operands, so n operators need n+1 operands; "[--a]" has one of
    // each and fails.
    if (ops.size() + 1 != operands.size()) return std::nullopt;
    for (std::size_t k = 0; k < ops.size(); ++k)
      body += (ops[k] == '&' ? "(?=" : "(?!") + operands[k + 1] + ")";
    body += operands[0];
  } else {
    // Without operators, nested operands form a union written as an alternation: "[a[bc]]" becomes
    // "(?:[a]|[bc])".
    for (std::size_t k = 0; k < operands.size(); ++k) body += (k ? "|" : "") + operands[k];
  }
  // A negated class consumes one character at which the body does not match.
  if (negate) return "(?:(?!" + body + ")[\\s\\S])";
  return "(?:" + body + ")";
}

// Rewrites what std::regex lacks: v-flag classes, and named groups, which number like plain
// groups.
std::optional<std::string> to_std_regex(std::string_view js) {
  std::string out;
  for (std::size_t i = 0; i < js.size();) {
    // An escape is copied as a pair, so an escaped '[' or '(' is never read as a class or a group.
    // A lone trailing backslash falls through to the last branch.
    if (js[i] == '\\' && i + 1 < js.size()) {
      out.append(js.substr(i, 2));
      i += 2;
    } else if (js[i] == '[') {
      auto cls = translate_class(js, i);
      if (!cls) return std::nullopt;
      out += *cls;
    } else if (js.compare(i, 3, "(?<") == 0 && i + 3 < js.size() && js[i + 3] != '=' &&
               js[i + 3] != '!' && js.find('>', i) != std::string_view::npos) {
      out.push_back('(');
      i = js.find('>', i) + 1;
    } else {
      out.push_back(js[i++]);
    }
  }
  return out;
}

// The libstdc++ matcher recurses once per input character; longer inputs could exhaust the stack.
constexpr std::size_t kMaxRegexInput = 2048;
// Repeated groups recurse once per round in the direct matcher.
constexpr std::size_t kMaxRepeatInput = 8192;

}  // namespace

namespace pattern {

// A part as the direct matcher sees it, with modifiers turned into run bounds.
struct Piece {
  enum class Kind : std::uint8_t { kText, kGroup };
  // Defaults describe fixed text that matches exactly once.
  Kind kind = Kind::kText;
  std::string text;  // kText, repeated text_min..text_max times (greedy)
  std::size_t text_min = 1, text_max = 1;
  std::string prefix, suffix;  // kGroup
  bool any = false;            // value class: any character, else anything but the delimiter
  bool lazy = false;
  std::size_t run_min = 0;
  bool skippable = false;  // the group may be absent, leaving its capture undefined
  bool repeats = false;    // prefix value (suffix prefix value)* suffix
  // Index into the captures vector; groups are numbered in order of the non-text parts.
  std::size_t group = 0;
};

// Modifiers become bounds. Without affixes a repeated wildcard reads as one greedy run of its
// class, which is what "((?:[^/]+?)+)" and "((?:.*)*)" amount to; full wildcards absorb any
// repetition of themselves.
Piece to_piece(const Element& part, std::size_t group) {
  // Fixed text becomes a repetition count, and any other part becomes a group with a value class
  // and bounds.
  Piece p;
  if (part.type == ElementType::kFixedText) {
    p.text = part.value;
    // A "?" or "*" modifier on text allows zero copies, and "*" or "+" lifts the upper bound.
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
  // A segment wildcard is lazy, takes at least one character and stops at the delimiter. A full
  // wildcard is greedy, may be empty and stops only at a line break.
  const bool segment = part.type == ElementType::kSegmentWildcard;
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
      // With no affixes, "+" and "*" collapse to one greedy run. "*" also allows an empty run.
      if (!affixes) {
        p.lazy = false;
        if (part.modifier == Modifier::kZeroOrMore) p.run_min = 0;
      } else {
        // With affixes, "*" lets the whole group be absent. Only segment wildcards get the
        // prefix/suffix round structure; a full wildcard already covers its own repetitions.
        p.skippable = part.modifier == Modifier::kZeroOrMore;
        p.repeats = segment;
      }
      break;
  }
  return p;
}

struct Component {
  enum class Kind : std::uint8_t { kExact, kParts, kRegex };
  // The generated pattern string that the UrlPattern accessors return.
  std::string pattern;
  std::vector<std::string> names;
  bool has_regexp_groups = false;
  bool ignore_case = false;
  // Starts as kExact; compile_component sets it according to the parts.
  Kind kind = Kind::kExact;
  // For kExact, the literal to compare with. It stays empty when there are no parts, so then only
  // an empty input matches.
  std::string exact;
  // kParts: everything but custom regexps, matched directly by backtracking in the order the
  // equivalent regular expression would, remembering failures so the time stays polynomial.
  std::vector<Piece> pieces;
  std::size_t group_count = 0;
  bool has_repeats = false;
  char delimiter = 0;
  std::regex regex;
  // Per group: a JavaScript "(x)?" never captures "", it leaves the group undefined instead.
  std::vector<bool> empty_is_undefined;

  // Matches the whole input; `groups` (if given) receives one value per name.
  bool match(std::string_view input, std::vector<std::optional<std::string>>* groups) const {
    switch (kind) {
      case Kind::kExact:
        // With ignore_case, the input is compared with detail::iequals instead of ==.
        return ignore_case ? detail::iequals(input, exact) : input == exact;
      case Kind::kParts: {
        // Inputs above the limit simply do not match when rounds would recurse.
        if (has_repeats && input.size() > kMaxRepeatInput) return false;
        Matcher m{*this, input, std::vector<std::optional<std::string_view>>(group_count), {}};
        // The table holds two layers, one for match and one for repeat, each of size (pieces+1) ×
        // (input+1). For 3 pieces and a 10-character input that is 2·4·11 = 88 bytes. When it is
        // not allocated, memo returns nullptr and nothing is remembered.
        if (group_count > 1 || has_repeats)
          m.failed.assign(2 * (pieces.size() + 1) * (input.size() + 1), 0);
        if (!m.match(0, 0)) return false;
        if (groups)
          for (const auto& c : m.captures)
            groups->push_back(c ? std::optional<std::string>(std::string(*c)) : std::nullopt);
        return true;
      }
      case Kind::kRegex:
        break;
    }
    // Over-long inputs count as a non-match rather than risk deep recursion.
    if (input.size() > kMaxRegexInput) return false;
    try {
      std::match_results<std::string_view::const_iterator> m;
      if (!std::regex_match(input.begin(), input.end(), m, regex)) return false;
      if (groups)
        for (std::size_t i = 1; i <= names.size(); ++i) {
          // A group that std::regex did not report, or an empty "(x)?" capture, is reported as
          // undefined.
          bool present =
              i < m.size() && m[i].matched && !(m[i].length() == 0 && empty_is_undefined[i - 1]);
          groups->push_back(present ? std::optional<std::string>(m[i].str()) : std::nullopt);
        }
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }

  struct Matcher {
    const Component& c;
    std::string_view in;
    std::vector<std::optional<std::string_view>> captures;
    // Holds one byte per (what, piece, position). what is 0 for match and 1 for repeat, and a 1
    // means that call is known to fail.
    std::vector<std::uint8_t> failed;  // [what][piece][position]; empty: nothing remembered

    bool text_at(std::size_t at, std::string_view text) const {
      // Text that would run past the end of the input cannot match.
      if (at + text.size() > in.size()) return false;
      return c.ignore_case ? detail::iequals(in.substr(at, text.size()), text)
                           : in.compare(at, text.size(), text) == 0;
    }
    std::uint8_t* memo(std::size_t what, std::size_t i, std::size_t pos) {
      if (failed.empty()) return nullptr;
      return &failed[(what * (c.pieces.size() + 1) + i) * (in.size() + 1) + pos];
    }
    bool allowed(const Piece& p, char ch) const {
      // Full wildcards stop only at '\n' and '\r'. Segment wildcards stop at the delimiter, or at
      // nothing when the delimiter is 0.
      return p.any ? (ch != '\n' && ch != '\r') : (!c.delimiter || ch != c.delimiter);
    }
    // Tries the ends of a group's value in the order its quantifier would.
    template <class F>
    bool each_end(const Piece& p, std::size_t start, F&& f) const {
      // `max` is the end of the longest run of allowed characters from `start`.
      std::size_t max = start;
      while (max < in.size() && allowed(p, in[max])) ++max;
      // For example, a segment wildcard with run_min 1 fails at once when a delimiter sits at
      // `start`.
      if (max - start < p.run_min) return false;
      // Lazy groups try the shortest end first and greedy groups the longest. On "ab/c" with
      // delimiter '/', from 0 a lazy group tries ends 1 and then 2.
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
      // Running out of pieces succeeds only if the whole input was consumed.
      if (i == c.pieces.size()) return pos == in.size();
      std::uint8_t* m = memo(0, i, pos);
      // Whether match(i, pos) succeeds depends only on i and pos, so a recorded failure can be
      // reused on any later path.
      if (m && *m) return false;
      bool ok = match_piece(i, pos);
      if (!ok && m) *m = 1;
      return ok;
    }

    bool match_piece(std::size_t i, std::size_t pos) {
      const Piece& p = c.pieces[i];
      if (p.kind == Piece::Kind::kText) {
        std::size_t reps = 0;
        while (reps < p.text_max && text_at(pos + reps * p.text.size(), p.text)) ++reps;
        if (reps < p.text_min) return false;
        // Tries the largest number of copies first, down to text_min. For "ab" with "+" on
        // "ababx", the pattern continues at offset 4 first and then at offset 2.
        for (std::size_t r = reps + 1; r-- > p.text_min;)
          if (match(i + 1, pos + r * p.text.size())) return true;
        return false;
      }
      // A value can only start after the prefix. If the prefix is missing, only skipping is left.
      if (text_at(pos, p.prefix)) {
        const std::size_t start = pos + p.prefix.size();
        const bool taken =
            p.repeats ? repeat(i, start, start)
                      : each_end(p, start, [&](std::size_t e) { return finish(i, start, e); });
        if (taken) return true;
      }
      if (!p.skippable) return false;
      // Skipping consumes nothing, not even the prefix, and leaves the capture undefined.
      captures[p.group].reset();
      return match(i + 1, pos);
    }

    // The group's value ends at `e`: then its suffix and the rest of the pattern.
    bool finish(std::size_t i, std::size_t start, std::size_t e) {
      const Piece& p = c.pieces[i];
      if (!text_at(e, p.suffix)) return false;
      // The capture is set before the rest of the pattern is tried, and cleared on failure so that
      // a later alternative never sees a stale value.
      captures[p.group] = in.substr(start, e - start);
      if (match(i + 1, e + p.suffix.size())) return true;
      captures[p.group].reset();
      return false;
    }

    // One capture over all the values; the repetition is greedy, so after each value another
    // round is tried before stopping.
    bool repeat(std::size_t i, std::size_t start, std::size_t value_start) {
      // Keyed by where this round's value starts. `start` stays fixed for the whole chain because
      // one capture covers every round.
      std::uint8_t* m = memo(1, i, value_start);
      if (m && *m) return false;
      const Piece& p = c.pieces[i];
      bool ok = each_end(p, value_start, [&](std::size_t e) {
        // Another round needs the suffix and then the prefix. With prefix "/" on "/a/b", the first
        // value "a" ends at 2, a second round starts at 3, and finish then captures "a/b".
        if (text_at(e, p.suffix) && text_at(e + p.suffix.size(), p.prefix) &&
            repeat(i, start, e + p.suffix.size() + p.prefix.size()))
          return true;
        return finish(i, start, e);
      });
      if (!ok && m) *m = 1;
      return ok;
    }
  };
};

}  // namespace pattern

namespace {

std::expected<Component, PatternError> compile_component(std::string_view input,
                                                         EncodingCallback encode,
                                                         const Options& options) {
  // Parsing encodes the fixed text with `encode`, so text comparisons later use canonical forms.
  auto parts = parse_pattern_string(input, options, encode);
  if (!parts) return std::unexpected(parts.error());
  Component c;
  c.pattern = generate_pattern_string(*parts, options);
  c.ignore_case = options.ignore_case;
  for (const Element& p : *parts)
    c.has_regexp_groups = c.has_regexp_groups || p.type == ElementType::kRegexp;
  // With no parts, the component matches only the empty input.
  if (parts->empty()) {
    c.kind = Component::Kind::kExact;
    return c;
  }
  // A single unmodified text part is compared directly, without any matcher.
  if (parts->size() == 1 && (*parts)[0].type == ElementType::kFixedText &&
      (*parts)[0].modifier == Modifier::kNone) {
    c.kind = Component::Kind::kExact;
    c.exact = (*parts)[0].value;
    return c;
  }
  if (!c.has_regexp_groups) {
    c.kind = Component::Kind::kParts;
    c.delimiter = options.delimiter;
    // Names are pushed in the same order as group numbers, so captures[k] pairs with names[k].
    for (const Element& p : *parts) {
      c.pieces.push_back(to_piece(p, c.group_count));
      c.has_repeats = c.has_repeats || c.pieces.back().repeats;
      if (p.type == ElementType::kFixedText) continue;
      c.names.push_back(p.name);
      ++c.group_count;
    }
    return c;
  }
  for (const Element& p : *parts) {
    if (p.type == ElementType::kFixedText) continue;
    // Only custom regexps are checked for v-flag escapes; generated wildcard regexps are not.
    if (p.type == ElementType::kRegexp && !valid_v_flag_escapes(p.value))
      return error("bad regular expression '" + p.value + "'");
    // One flag per non-text part, in the same order as the regex groups. It is true only for "?"
    // without affixes.
    c.empty_is_undefined.push_back(p.modifier == Modifier::kOptional && p.prefix.empty() &&
                                   p.suffix.empty());
  }
  RegexAndNames gen = generate_regex(*parts, options);
  c.names = std::move(gen.names);
  c.kind = Component::Kind::kRegex;
  try {
    auto flags = std::regex::ECMAScript;
    if (options.ignore_case) flags |= std::regex::icase;
    // Translation failure and regex construction errors both become the same pattern error.
    auto translated = to_std_regex(gen.regex);
    if (!translated) return error("bad regular expression in '" + std::string(input) + "'");
    c.regex = std::regex(*translated, flags);
  } catch (const std::exception&) {
    return error("bad regular expression in '" + std::string(input) + "'");
  }
  return c;
}

constexpr std::array<std::string_view, 6> kSpecialSchemes = {"ftp",   "file", "http",
                                                             "https", "ws",   "wss"};

// True when the protocol pattern matches any one of the six special scheme names.
bool matches_special_scheme(const Component& protocol) {
  for (std::string_view s : kSpecialSchemes)
    if (protocol.match(s, nullptr)) return true;
  return false;
}

bool hostname_is_ipv6(std::string_view s) {
  if (s.size() < 2) return false;
  // Besides a plain '[', an escaped "\[" or a grouped "{[" also marks an IPv6 literal.
  return s[0] == '[' || ((s[0] == '{' || s[0] == '\\') && s[1] == '[');
}

enum class InitType : std::uint8_t { kPattern, kUrl };

std::string process_base_string(std::string_view s, InitType type) {
  // In patterns, strings taken from the base URL are escaped so that their characters match
  // literally.
  return type == InitType::kPattern ? escape_pattern_string(s) : std::string(s);
}

bool is_absolute_pathname(std::string_view s, InitType type) {
  if (s.empty()) return false;
  if (s[0] == '/') return true;
  if (type == InitType::kUrl || s.size() < 2) return false;
  // In patterns, "\/" and "{/" also count as a leading slash.
  return (s[0] == '\\' || s[0] == '{') && s[1] == '/';
}

std::expected<UrlPattern::Init, PatternError> process_init(const UrlPattern::Init& init,
                                                           InitType type,
                                                           const UrlPattern::Init& defaults) {
  // Starts from `defaults` but never carries a base URL into the result.
  UrlPattern::Init result = defaults;
  result.base_url.reset();
  std::optional<Url> base;
  if (init.base_url) {
    auto b = Url::parse(*init.base_url);
    if (!b) return error("bad base URL '" + *init.base_url + "'");
    base = std::move(*b);
    // A component is taken from the base only when no earlier component was given. For example, an
    // explicit hostname stops the base from supplying port, pathname, search and hash.
    if (!init.protocol) result.protocol = process_base_string(base->scheme(), type);
    // Username and password come from the base only for URL inputs, never for patterns.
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
  const bool pattern = type == InitType::kPattern;
  if (init.protocol) {
    std::string_view v = *init.protocol;
    // A trailing ':' is dropped, so "https:" becomes "https".
    if (!v.empty() && v.back() == ':') v.remove_suffix(1);
    if (pattern) {
      result.protocol = std::string(v);
    } else {
      auto r = encode_protocol(v);
      if (!r) return std::unexpected(r.error());
      result.protocol = std::move(*r);
    }
  }
  // encode_userinfo never fails, so its value can be dereferenced directly.
  if (init.username) result.username = pattern ? *init.username : *encode_userinfo(*init.username);
  if (init.password) result.password = pattern ? *init.password : *encode_userinfo(*init.password);
  if (init.hostname) {
    if (pattern) {
      result.hostname = *init.hostname;
    } else {
      auto r = encode_hostname(*init.hostname);
      if (!r) return std::unexpected(r.error());
      result.hostname = std::move(*r);
    }
  }
  // The protocol after the base has been applied decides port canonicalisation and pathname
  // encoding.
  const std::string protocol = result.protocol.value_or("");
  if (init.port) {
    // An empty port is kept as it is and never canonicalised.
    if (pattern || init.port->empty()) {
      result.port = *init.port;
    } else {
      auto r = detail::canonical_port(*init.port, protocol);
      if (!r) return error("bad port '" + *init.port + "'");
      result.port = std::move(*r);
    }
  }
  if (init.pathname) {
    std::string path = *init.pathname;
    // A relative path replaces the base path's last segment: base "/a/b" with "c" gives "/a/c".
    // Nothing is added when the base path has no '/'.
    if (base && !base->has_opaque_path() && !is_absolute_pathname(path, type)) {
      std::string base_path = process_base_string(base->pathname(), type);
      std::size_t slash = base_path.rfind('/');
      if (slash != std::string::npos) path = base_path.substr(0, slash + 1) + path;
    }
    if (pattern) {
      result.pathname = std::move(path);
    } else {
      // Special or empty protocols use the special-URL path rules; other protocols use opaque-path
      // rules. Neither encoder returns an error.
      auto r = is_special_scheme(protocol) || protocol.empty() ? encode_pathname(path)
                                                               : encode_opaque_pathname(path);
      result.pathname = std::move(*r);
    }
  }
  if (init.search) {
    std::string_view v = *init.search;
    // A leading '?' is dropped, and below a leading '#'.
    if (!v.empty() && v[0] == '?') v.remove_prefix(1);
    result.search = pattern ? std::string(v) : *encode_search(v);
  }
  if (init.hash) {
    std::string_view v = *init.hash;
    if (!v.empty() && v[0] == '#') v.remove_prefix(1);
    result.hash = pattern ? std::string(v) : *encode_hash(v);
  }
  return result;
}

UrlPattern::ComponentResult component_result(const Component& c, std::string_view input,
                                             std::vector<std::optional<std::string>>& values) {
  UrlPattern::ComponentResult r;
  r.input = input;
  // Names and values are paired by index, stopping at the shorter of the two lists.
  for (std::size_t i = 0; i < c.names.size() && i < values.size(); ++i)
    r.groups[c.names[i]] = std::move(values[i]);
  return r;
}

}  // namespace

std::expected<bool, PatternError> pattern::protocol_matches_special_scheme(
    std::string_view protocol) {
  // The protocol string is compiled with default options, and the result reports whether it can
  // match a special scheme.
  auto c = compile_component(protocol, encode_protocol, kDefaultOptions);
  if (!c) return std::unexpected(c.error());
  return matches_special_scheme(*c);
}

struct UrlPattern::Impl {
  std::array<Component, 8> components;  // protocol, username, ..., hash

  // Matches component inputs; fills `result` when given.
  bool match(const std::array<std::string, 8>& inputs, Result* result) const {
    // Values are collected for each component and copied into `result` only after all eight have
    // matched.
    std::array<std::vector<std::optional<std::string>>, 8> values;
    for (std::size_t i = 0; i < 8; ++i)
      if (!components[i].match(inputs[i], result ? &values[i] : nullptr)) return false;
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

std::expected<UrlPattern, PatternError> UrlPattern::create(const Init& init, bool ignore_case) {
  // Patterns start from empty defaults, so only what was given or came from the base is set.
  auto processed = process_init(init, InitType::kPattern, Init{});
  if (!processed) return std::unexpected(processed.error());
  Init& p = *processed;
  // Any component still unset becomes "*" and matches anything.
  for (auto* f : {&p.protocol, &p.username, &p.password, &p.hostname, &p.port, &p.pathname,
                  &p.search, &p.hash})
    if (!*f) *f = "*";
  SchemeKind kind = scheme_kind(*p.protocol);
  // A port equal to the scheme's default_port is cleared, so it compiles to the empty pattern.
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
  // The raw hostname decides whether the IPv6 encoder is used.
  const bool ipv6 = hostname_is_ipv6(*p.hostname);
  const Step first[] = {
      {*p.protocol, encode_protocol, &options},
      {*p.username, encode_userinfo, &options},
      {*p.password, encode_userinfo, &options},
      {*p.hostname, ipv6 ? encode_ipv6_hostname : encode_hostname, &hostname_options},
      {*p.port, encode_port, &options},
  };
  // The first five components always ignore case = false; ignore_case reaches only pathname,
  // search and hash.
  for (std::size_t i = 0; i < 5; ++i) {
    auto r = compile_component(first[i].input, first[i].encode, *first[i].options);
    if (!r) return std::unexpected(r.error());
    c[i] = std::move(*r);
  }
  Options compile_options = kDefaultOptions;
  compile_options.ignore_case = ignore_case;
  Options path_options = kPathnameOptions;
  path_options.ignore_case = ignore_case;
  // Must follow compiling the protocol: its matcher decides the pathname's encoder and options.
  const bool special = matches_special_scheme(c[0]);
  auto path = compile_component(*p.pathname, special ? encode_pathname : encode_opaque_pathname,
                                special ? path_options : compile_options);
  if (!path) return std::unexpected(path.error());
  c[5] = std::move(*path);
  auto search = compile_component(*p.search, encode_search, compile_options);
  if (!search) return std::unexpected(search.error());
  c[6] = std::move(*search);
  auto hash = compile_component(*p.hash, encode_hash, compile_options);
  if (!hash) return std::unexpected(hash.error());
  c[7] = std::move(*hash);
  UrlPattern pattern;
  pattern.impl_ = std::move(impl);
  return pattern;
}

namespace {

std::array<std::string, 8> url_inputs(const Url& url) {
  // The order matches the components. Absent port, query and fragment become empty strings.
  return {std::string(url.scheme()),
          std::string(url.username()),
          std::string(url.password()),
          std::string(url.hostname()),
          url.port() ? std::to_string(*url.port()) : std::string(),
          std::string(url.pathname()),
          std::string(url.query().value_or("")),
          std::string(url.fragment().value_or(""))};
}

// Returned by the accessors when there is no compiled pattern.
const std::string kEmpty;

}  // namespace

std::expected<UrlPattern, PatternError> UrlPattern::parse(std::string_view constructor_string,
                                                          std::optional<std::string_view> base,
                                                          bool ignore_case) {
  auto init = parse_constructor_string(constructor_string);
  if (!init) return std::unexpected(init.error());
  // A constructor string without a protocol needs a base URL to resolve against.
  if (!base && !init->protocol) return error("relative pattern without a base URL");
  // The base is stored in the Init and applied by process_init inside create.
  if (base) init->base_url = std::string(*base);
  return create(*init, ignore_case);
}

std::expected<UrlPattern, PatternError> UrlPattern::compile(const Init& init, bool ignore_case) {
  return create(init, ignore_case);
}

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

bool UrlPattern::test(const Url& url) const {
  // A UrlPattern with no compiled pattern matches nothing.
  return impl_ && impl_->match(url_inputs(url), nullptr);
}

std::optional<UrlPattern::Result> UrlPattern::exec(const Url& url) const {
  if (!impl_) return std::nullopt;
  Result r;
  if (!impl_->match(url_inputs(url), &r)) return std::nullopt;
  return r;
}

std::expected<std::optional<UrlPattern::Result>, PatternError> UrlPattern::exec(
    std::string_view input, std::optional<std::string_view> base) const {
  std::optional<Url> base_url;
  if (base) {
    auto b = Url::parse(*base);
    // An unparsable base or input yields "no match", not an error.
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
  Init defaults;
  // Components the caller leaves out are matched as empty strings.
  for (auto* f : {&defaults.protocol, &defaults.username, &defaults.password, &defaults.hostname,
                  &defaults.port, &defaults.pathname, &defaults.search, &defaults.hash})
    *f = "";
  auto applied = process_init(input, InitType::kUrl, defaults);
  // A component that cannot be canonicalised gives "no match" rather than an error.
  if (!applied) return std::optional<Result>();
  std::array<std::string, 8> inputs = {*applied->protocol, *applied->username, *applied->password,
                                       *applied->hostname, *applied->port,     *applied->pathname,
                                       *applied->search,   *applied->hash};
  Result r;
  if (!impl_->match(inputs, &r)) return std::optional<Result>();
  return std::optional<Result>(std::move(r));
}

}  // namespace web
