/*
 * Turns pattern strings into parts, turns parts into anchored regular expressions and back into
 * pattern strings, and splits constructor strings into URL components. UTF-8 input is decoded to
 * code points first. Tokenizer then yields tokens whose indexes count code points. PatternParser
 * tokenizes strictly and groups the tokens into Elements, sending fixed text through the encoding
 * callback. generate_regex and generate_pattern_string read only the Elements and Options.
 * ConstructorParser tokenizes leniently and runs a state machine over the tokens, storing each
 * component's text each time the state changes.
 */
#include <algorithm>
#include <iterator>

#include "text.hpp"
#include "url_pattern_internal.hpp"

namespace web::pattern {

namespace {

struct CodePointRange {
  char32_t first, last;
};

#include "identifier_tables.inc"

template <std::size_t N>
bool in_ranges(const CodePointRange (&ranges)[N], char32_t cp) {
  auto it = std::upper_bound(std::begin(ranges), std::end(ranges), cp,
                             [](char32_t c, const CodePointRange& r) { return c < r.first; });
  // upper_bound finds the first range that starts after cp, so cp is inside a range only if it is
  // no greater than the end of the range before it. This needs the ranges sorted by first and not
  // overlapping. Example: with {0x41,0x5A},{0x61,0x7A} and cp 0x62, it points past the second
  // range, and 0x62 <= 0x7A gives true.
  return it != std::begin(ranges) && cp <= (it - 1)->last;
}

std::unexpected<PatternError> error(std::string why) {
  return std::unexpected(PatternError{"invalid pattern: " + std::move(why)});
}

std::string to_utf8(std::u32string_view cps) {
  std::string out;
  for (char32_t cp : cps) detail::append_utf8(out, cp);
  return out;
}

std::u32string to_code_points(std::string_view s) {
  // Valid input is decoded directly. Other input is first rebuilt with append_utf8_replacing, then
  // decoded.
  if (detail::is_valid_utf8(s)) return detail::utf8_to_utf32(s);
  std::string fixed;
  detail::append_utf8_replacing(fixed, s);
  return detail::utf8_to_utf32(fixed);
}

// index_ is where the current token starts, and next_ is the position just after cp_. add()
// records a token at index_ and moves index_ to the given position. Each branch of run() must
// therefore end in add or fail, or the loop would not move forward.
class Tokenizer {
 public:
  Tokenizer(std::u32string_view input, TokenizePolicy policy) : input_(input), policy_(policy) {}

  // Each pass reads the code point at index_ again. Single-code-point tokens use add_default,
  // which spans index_ up to next_.
  std::expected<std::vector<Token>, PatternError> run() {
    const std::size_t n = input_.size();
    while (index_ < n) {
      seek(index_);
      if (cp_ == '*') {
        add_default(TokenType::kAsterisk);
      } else if (cp_ == '+' || cp_ == '?') {
        add_default(TokenType::kOtherModifier);
      } else if (cp_ == '\\') {
        // A backslash as the last code point has nothing to escape.
        if (index_ == n - 1) {
          if (!fail(next_, index_)) return error("trailing backslash");
          continue;
        }
        // Example: for input "\a" at index 0, escaped is 1 and next() reads 'a', leaving next_ at
        // 2. The token is kEscapedChar with value "a" and index 0.
        std::size_t escaped = next_;
        next();
        add(TokenType::kEscapedChar, next_, escaped, next_ - escaped);
      } else if (cp_ == '{') {
        add_default(TokenType::kOpen);
      } else if (cp_ == '}') {
        add_default(TokenType::kClose);
      } else if (cp_ == ':') {
        // The name starts after ':'. Its first code point must meet ID_Start rules and the rest
        // ID_Continue rules. Example: for ":id/" at 0, start is 1 and pos stops at 3 on '/', so
        // the name is "id" and index_ moves to 3.
        std::size_t pos = next_, start = pos;
        while (pos < n) {
          seek(pos);
          // break leaves pos on the code point that failed, and that code point begins the next
          // token.
          if (!is_valid_name_code_point(cp_, pos == start)) break;
          pos = next_;
        }
        // Under the lenient policy, the ':' alone becomes an invalid-char token and scanning goes
        // on right after it.
        if (pos <= start) {
          if (!fail(start, index_)) return error("missing name after ':'");
          continue;
        }
        add(TokenType::kName, pos, start, pos - start);
      } else if (cp_ == '(') {
        // regexp() adds either its own token or an invalid-char token, and returns false only
        // under the strict policy.
        if (!regexp()) return error("bad regular expression group");
      } else {
        add_default(TokenType::kChar);
      }
    }
    // On success kEnd is always the last token. Its value is empty and its index equals the input
    // length, and both parsers rely on it to stop.
    add(TokenType::kEnd, index_, index_, 0);
    return std::move(tokens_);
  }

 private:
  // Callers must keep next_ below the input size before calling.
  void next() { cp_ = input_[next_++]; }
  void seek(std::size_t i) {
    next_ = i;
    next();
  }
  // The token's index is the old index_, not value_pos, so escaped chars, names and regexps report
  // the position of their lead character.
  void add(TokenType type, std::size_t next_pos, std::size_t value_pos, std::size_t len) {
    tokens_.push_back(Token{type, index_, to_utf8(input_.substr(value_pos, len))});
    index_ = next_pos;
  }
  void add_default(TokenType type) { add(type, next_, index_, next_ - index_); }
  // Lenient tokenizing keeps going with an invalid-char token; strict tokenizing fails.
  bool fail(std::size_t next_pos, std::size_t value_pos) {
    // Under strict policy nothing is added, and the caller turns false into a PatternError.
    if (policy_ == TokenizePolicy::kStrict) return false;
    // The value spans value_pos up to next_pos. For example, a ':' with no name after it gives the
    // value ":", and a bad group gives "(".
    add(TokenType::kInvalidChar, next_pos, value_pos, next_pos - value_pos);
    return true;
  }

  // Scans from just after "(" to the matching ")", with depth counting the groups still open. On
  // success pos ends one past the closing ")", so the value's length is pos - start - 1.
  bool regexp() {
    const std::size_t n = input_.size();
    int depth = 1;
    std::size_t pos = next_, start = pos;
    bool bad = false;
    while (pos < n) {
      seek(pos);
      // A non-ASCII code point anywhere, or a '?' right after the opening "(", rejects the group.
      if (cp_ >= 0x80 || (pos == start && cp_ == '?')) {
        bad = true;
        break;
      }
      // An escape pair is consumed as one unit, so an escaped "(" or ")" leaves depth unchanged.
      // The backslash stays in the value.
      if (cp_ == '\\') {
        if (pos == n - 1) {
          bad = true;
          break;
        }
        next();
        if (cp_ >= 0x80) {
          bad = true;
          break;
        }
        pos = next_;
        continue;
      }
      if (cp_ == ')') {
        if (--depth == 0) {
          pos = next_;
          break;
        }
      } else if (cp_ == '(') {
        // A nested "(" must be followed by '?'. Resetting next_ to tmp lets the next pass read
        // that '?' again as an ordinary code point, since pos is no longer start.
        ++depth;
        if (pos == n - 1) {
          bad = true;
          break;
        }
        std::size_t tmp = next_;
        next();
        if (cp_ != '?') {
          bad = true;
          break;
        }
        next_ = tmp;
      }
      pos = next_;
    }
    // Example: "(a)" at 0 has start 1, and the ')' at 2 leaves pos at 3, so the length is 1 and
    // the value is "a". "()" gives length 0 and fails, and running out of input leaves depth above
    // 0. fail covers only the "(", so lenient tokenizing scans the rest as ordinary tokens.
    if (bad || depth != 0 || pos - start - 1 == 0) return fail(start, index_);
    add(TokenType::kRegexp, pos, start, pos - start - 1);
    return true;
  }

  std::u32string_view input_;
  TokenizePolicy policy_;
  std::vector<Token> tokens_;
  std::size_t index_ = 0, next_ = 0;
  char32_t cp_ = 0;
};

constexpr std::string_view kFullWildcardRegexp = ".*";

// Puts a backslash before each regular-expression metacharacter, '/' included, so fixed text
// matches literally. Example: "a.b" becomes "a\.b".
std::string escape_regexp_string(std::string_view input) {
  std::string out;
  for (char c : input) {
    if (std::string_view(".+*?^${}()[]|/\\").find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// Example: pathname options give "[^\/]+?". With delimiter 0 the result is "[^]+?".
std::string segment_wildcard_regexp(const Options& options) {
  std::string r = "[^";
  if (options.delimiter) r += escape_regexp_string(std::string_view(&options.delimiter, 1));
  r += "]+?";
  return r;
}

// kNone and any unlisted value map to the empty string.
std::string_view modifier_string(Modifier m) {
  switch (m) {
    case Modifier::kZeroOrMore:
      return "*";
    case Modifier::kOptional:
      return "?";
    case Modifier::kOneOrMore:
      return "+";
    default:
      return "";
  }
}

// Reads tokens left to right. pending_ gathers adjacent fixed text until a group or the end
// flushes it as one kFixedText part.
class PatternParser {
 public:
  PatternParser(const Options& options, EncodingCallback encode)
      : options_(options), encode_(encode), segment_wildcard_(segment_wildcard_regexp(options)) {}

  std::expected<std::vector<Element>, PatternError> run(std::string_view input) {
    std::u32string cps = to_code_points(input);
    // Strict tokenizing, so any tokenizing error ends the parse.
    auto tokens = tokenize(cps, TokenizePolicy::kStrict);
    if (!tokens) return std::unexpected(tokens.error());
    tokens_ = std::move(*tokens);
    while (index_ < tokens_.size()) {
      // The order matters: a char right before a name, regexp or wildcard may become that group's
      // prefix.
      const Token* char_token = try_consume(TokenType::kChar);
      const Token* name_token = try_consume(TokenType::kName);
      const Token* regexp_or_wildcard = try_consume_regexp_or_wildcard(name_token);
      if (name_token || regexp_or_wildcard) {
        std::string prefix = char_token ? char_token->value : std::string();
        // Only a single char equal to the options prefix stays as the prefix. Anything else joins
        // the pending fixed text. Example with pathname options: "/:id" keeps "/" as the prefix,
        // while "a:id" makes "a" fixed text with an empty prefix.
        if (!prefix.empty() && !(prefix.size() == 1 && prefix[0] == options_.prefix)) {
          pending_ += prefix;
          prefix.clear();
        }
        // Flushed before add_part, so the fixed text comes before the group in parts_.
        if (auto r = flush_pending(); !r) return std::unexpected(r.error());
        const Token* modifier = try_consume_modifier();
        if (auto r = add_part(prefix, name_token, regexp_or_wildcard, "", modifier); !r)
          return std::unexpected(r.error());
        continue;
      }
      // A char with no group after it is plain fixed text.
      const Token* fixed = char_token;
      if (!fixed) fixed = try_consume(TokenType::kEscapedChar);
      if (fixed) {
        pending_ += fixed->value;
        continue;
      }
      // A "{...}" group is text, an optional name, an optional regexp or wildcard, then text, and
      // must close with "}". The text before and after becomes the prefix and suffix.
      if (try_consume(TokenType::kOpen)) {
        std::string prefix = consume_text();
        name_token = try_consume(TokenType::kName);
        regexp_or_wildcard = try_consume_regexp_or_wildcard(name_token);
        std::string suffix = consume_text();
        if (!try_consume(TokenType::kClose)) return error("missing '}'");
        const Token* modifier = try_consume_modifier();
        if (auto r = add_part(prefix, name_token, regexp_or_wildcard, suffix, modifier); !r)
          return std::unexpected(r.error());
        continue;
      }
      // Only kEnd may remain here, so a stray "}" or a modifier not attached to any group is an
      // error. Consuming kEnd ends the loop.
      if (auto r = flush_pending(); !r) return std::unexpected(r.error());
      if (!try_consume(TokenType::kEnd)) return error("unexpected '" + tokens_[index_].value + "'");
    }
    return std::move(parts_);
  }

 private:
  const Token* try_consume(TokenType type) {
    if (index_ >= tokens_.size() || tokens_[index_].type != type) return nullptr;
    // The returned pointer points into tokens_, which is not changed after run assigns it.
    return &tokens_[index_++];
  }
  const Token* try_consume_modifier() {
    if (const Token* t = try_consume(TokenType::kOtherModifier)) return t;
    return try_consume(TokenType::kAsterisk);
  }
  const Token* try_consume_regexp_or_wildcard(const Token* name_token) {
    const Token* t = try_consume(TokenType::kRegexp);
    // "*" counts as a wildcard only when no name came before it. So in ":id*" the "*" is left for
    // try_consume_modifier and makes a zero-or-more name.
    if (!name_token && !t) t = try_consume(TokenType::kAsterisk);
    return t;
  }
  std::string consume_text() {
    std::string r;
    while (true) {
      const Token* t = try_consume(TokenType::kChar);
      if (!t) t = try_consume(TokenType::kEscapedChar);
      if (!t) break;
      r += t->value;
    }
    return r;
  }

  std::expected<void, PatternError> flush_pending() {
    // Empty pending text makes no part. A failing encode leaves pending_ as it was.
    if (pending_.empty()) return {};
    auto encoded = encode_(pending_);
    if (!encoded) return std::unexpected(encoded.error());
    pending_.clear();
    parts_.push_back(
        Element{ElementType::kFixedText, std::move(*encoded), Modifier::kNone, "", "", ""});
    return {};
  }

  std::expected<void, PatternError> add_part(const std::string& prefix, const Token* name_token,
                                             const Token* regexp_or_wildcard,
                                             const std::string& suffix,
                                             const Token* modifier_token) {
    Modifier modifier = Modifier::kNone;
    if (modifier_token) {
      // The tokenizer makes modifier tokens only from "?", "+" and "*".
      if (modifier_token->value == "?") modifier = Modifier::kOptional;
      if (modifier_token->value == "*") modifier = Modifier::kZeroOrMore;
      if (modifier_token->value == "+") modifier = Modifier::kOneOrMore;
    }
    // "{abc}" with no group and no modifier simply joins the surrounding fixed text.
    if (!name_token && !regexp_or_wildcard && modifier == Modifier::kNone) {
      pending_ += prefix;
      return {};
    }
    if (auto r = flush_pending(); !r) return r;
    // "{abc}?" becomes a fixed-text part with a modifier, while "{}?" produces nothing.
    if (!name_token && !regexp_or_wildcard) {
      if (prefix.empty()) return {};
      auto encoded = encode_(prefix);
      if (!encoded) return std::unexpected(encoded.error());
      parts_.push_back(Element{ElementType::kFixedText, std::move(*encoded), modifier, "", "", ""});
      return {};
    }
    std::string regexp_value;
    // A bare name gets the segment wildcard, "*" gets ".*", and a regexp keeps its own text.
    if (!regexp_or_wildcard)
      regexp_value = segment_wildcard_;
    else if (regexp_or_wildcard->type == TokenType::kAsterisk)
      regexp_value = kFullWildcardRegexp;
    else
      regexp_value = regexp_or_wildcard->value;
    ElementType type = ElementType::kRegexp;
    // A regexp spelled exactly like one of the wildcard expressions is stored as that wildcard,
    // with an empty value.
    if (regexp_value == segment_wildcard_) {
      type = ElementType::kSegmentWildcard;
      regexp_value.clear();
    } else if (regexp_value == kFullWildcardRegexp) {
      type = ElementType::kFullWildcard;
      regexp_value.clear();
    }
    std::string name;
    // Unnamed groups are numbered 0, 1, 2 in the order they appear.
    if (name_token)
      name = name_token->value;
    else
      name = std::to_string(next_numeric_name_++);
    // Group names must be unique across all parts so far.
    for (const Element& p : parts_)
      if (p.name == name) return error("duplicate group name '" + name + "'");
    auto encoded_prefix = encode_(prefix);
    if (!encoded_prefix) return std::unexpected(encoded_prefix.error());
    auto encoded_suffix = encode_(suffix);
    if (!encoded_suffix) return std::unexpected(encoded_suffix.error());
    parts_.push_back(Element{type, std::move(regexp_value), modifier, std::move(name),
                             std::move(*encoded_prefix), std::move(*encoded_suffix)});
    return {};
  }

  Options options_;
  EncodingCallback encode_;
  std::string segment_wildcard_;
  std::vector<Token> tokens_;
  std::vector<Element> parts_;
  std::string pending_;
  std::size_t index_ = 0;
  int next_numeric_name_ = 0;
};

}  // namespace

bool is_valid_name_code_point(char32_t cp, bool first) {
  if (cp < 0x80) {
    char c = static_cast<char>(cp);
    return detail::is_alpha(c) || c == '$' || c == '_' || (!first && detail::is_digit(c));
  }
  if (first) return in_ranges(kIdStart, cp);
  return cp == 0x200c || cp == 0x200d || in_ranges(kIdContinue, cp);
}

std::expected<std::vector<Token>, PatternError> tokenize(std::u32string_view input,
                                                         TokenizePolicy policy) {
  return Tokenizer(input, policy).run();
}

std::expected<std::vector<Element>, PatternError> parse_pattern_string(std::string_view input,
                                                                       const Options& options,
                                                                       EncodingCallback encode) {
  return PatternParser(options, encode).run(input);
}

// The result is anchored with ^ and $. Each non-fixed part adds exactly one capturing group, and
// names are pushed in the same order.
RegexAndNames generate_regex(const std::vector<Element>& parts, const Options& options) {
  RegexAndNames out;
  std::string& r = out.regex;
  r = "^";
  for (const Element& part : parts) {
    std::string_view mod = modifier_string(part.modifier);
    if (part.type == ElementType::kFixedText) {
      if (part.modifier == Modifier::kNone) {
        r += escape_regexp_string(part.value);
      } else {
        // A non-capturing group lets the modifier apply to the whole text, not just its last
        // character.
        r += "(?:" + escape_regexp_string(part.value) + ")";
        r += mod;
      }
      continue;
    }
    out.names.push_back(part.name);
    std::string value = part.value;
    if (part.type == ElementType::kSegmentWildcard) value = segment_wildcard_regexp(options);
    if (part.type == ElementType::kFullWildcard) value = kFullWildcardRegexp;
    const bool repeats =
        part.modifier == Modifier::kZeroOrMore || part.modifier == Modifier::kOneOrMore;
    if (part.prefix.empty() && part.suffix.empty()) {
      if (!repeats) {
        r += "(" + value + ")";
        r += mod;
      } else {
        // The repeated expression sits inside the capture, so the capture holds the whole run.
        // Example: an unprefixed ":id+" with pathname options gives "((?:[^\/]+?)+)".
        r += "((?:" + value + ")";
        r += mod;
        r += ")";
      }
      continue;
    }
    const std::string prefix = escape_regexp_string(part.prefix);
    const std::string suffix = escape_regexp_string(part.suffix);
    if (!repeats) {
      // Example: pathname "/:id?" gives "(?:\/([^\/]+?))?".
      r += "(?:" + prefix + "(" + value + ")" + suffix + ")";
      r += mod;
      continue;
    }
    // The first value is followed by any number of suffix+prefix+value repeats, all captured
    // together and wrapped once in prefix and suffix. Example: pathname "/:id+" gives
    // "(?:\/((?:[^\/]+?)(?:\/(?:[^\/]+?))*))". For "*", the trailing "?" also allows zero repeats.
    r += "(?:" + prefix + "((?:" + value + ")(?:" + suffix + prefix + "(?:" + value + "))*)" +
         suffix + ")";
    if (part.modifier == Modifier::kZeroOrMore) r += "?";
  }
  r += "$";
  return out;
}

std::string escape_pattern_string(std::string_view input) {
  std::string out;
  for (char c : input) {
    // Only tokenizer syntax characters are escaped, so '/', '#' and '.' pass through unchanged.
    if (std::string_view("+*?:{}()\\").find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

namespace {

char32_t first_code_point(std::string_view s) {
  // Decodes at most 4 bytes, the longest UTF-8 encoding of one code point. An empty string gives
  // 0.
  std::u32string cps = to_code_points(s.substr(0, std::min<std::size_t>(s.size(), 4)));
  return cps.empty() ? 0 : cps[0];
}

}  // namespace

// Rebuilds pattern text from parts, adding braces only where the shorter form would parse back
// differently.
std::string generate_pattern_string(const std::vector<Element>& parts, const Options& options) {
  std::string result;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const Element& part = parts[i];
    const Element* previous = i > 0 ? &parts[i - 1] : nullptr;
    const Element* next = i + 1 < parts.size() ? &parts[i + 1] : nullptr;
    if (part.type == ElementType::kFixedText) {
      if (part.modifier == Modifier::kNone) {
        result += escape_pattern_string(part.value);
        continue;
      }
      result += "{" + escape_pattern_string(part.value) + "}";
      result += modifier_string(part.modifier);
      continue;
    }
    // Numeric names come from unnamed groups and are not written back.
    const bool custom_name = !detail::is_digit(part.name[0]);
    const bool prefix_is_option_prefix =
        part.prefix.size() == 1 && options.prefix && part.prefix[0] == options.prefix;
    // A suffix, or a prefix other than the options prefix, can only be written inside "{...}".
    bool needs_grouping =
        !part.suffix.empty() || (!part.prefix.empty() && !prefix_is_option_prefix);
    // When reparsed, a following name code point would extend ":id", and a following unnamed
    // "(...)" would bind to it as its regexp. So ":id" before text "x" is written "{:id}x".
    if (!needs_grouping && custom_name && part.type == ElementType::kSegmentWildcard &&
        part.modifier == Modifier::kNone && next && next->prefix.empty() && next->suffix.empty()) {
      if (next->type == ElementType::kFixedText)
        needs_grouping =
            !next->value.empty() && is_valid_name_code_point(first_code_point(next->value), false);
      else
        needs_grouping = detail::is_digit(next->name[0]);
    }
    // Fixed text ending in the options prefix would be taken as this part's prefix when reparsed.
    // So fixed "a/" before a part with no prefix gives "a/{:id}".
    if (!needs_grouping && part.prefix.empty() && previous &&
        previous->type == ElementType::kFixedText && !previous->value.empty() && options.prefix &&
        previous->value.back() == options.prefix)
      needs_grouping = true;
    if (needs_grouping) result += "{";
    result += escape_pattern_string(part.prefix);
    if (custom_name) result += ":" + part.name;
    if (part.type == ElementType::kRegexp) {
      result += "(" + part.value + ")";
    } else if (part.type == ElementType::kSegmentWildcard && !custom_name) {
      result += "(" + segment_wildcard_regexp(options) + ")";
    } else if (part.type == ElementType::kFullWildcard) {
      // "*" is written only where it cannot be read as the modifier of the previous part.
      // Elsewhere, and for named parts, "(.*)" is written.
      if (!custom_name &&
          (!previous || previous->type == ElementType::kFixedText ||
           previous->modifier != Modifier::kNone || needs_grouping || !part.prefix.empty()))
        result += "*";
      else
        result += "(.*)";
    }
    // The backslash keeps the suffix's first code point from being read as part of the name.
    // Example: name "id" with suffix "x" gives "{:id\x}".
    if (part.type == ElementType::kSegmentWildcard && custom_name && !part.suffix.empty() &&
        is_valid_name_code_point(first_code_point(part.suffix), false))
      result += "\\";
    result += escape_pattern_string(part.suffix);
    if (needs_grouping) result += "}";
    result += modifier_string(part.modifier);
  }
  return result;
}

namespace {

// Which URL component the constructor parser is collecting.
enum class State : std::uint8_t {
  kInit,
  kProtocol,
  kAuthority,
  kUsername,
  kPassword,
  kHostname,
  kPort,
  kPathname,
  kSearch,
  kHash,
  kDone,
};

// component_start_ marks the first token of the current component. change_state stores the text
// from there up to the current token in the field of the state being left. increment_ is reset to
// 1 on every pass and set to 0 by a state change or rewind, so index_ is not moved twice.
class ConstructorParser {
 public:
  explicit ConstructorParser(std::string_view input) : input_(to_code_points(input)) {}

  std::expected<UrlPattern::Init, PatternError> run() {
    auto tokens = tokenize(input_, TokenizePolicy::kLenient);
    if (!tokens) return std::unexpected(tokens.error());
    tokens_ = std::move(*tokens);
    while (index_ < tokens_.size()) {
      increment_ = 1;
      if (tokens_[index_].type == TokenType::kEnd) {
        // With no protocol found, the input is scanned again from the start as relative, beginning
        // with hash, search or pathname according to its first token.
        if (state_ == State::kInit) {
          rewind();
          if (is_hash_prefix())
            change_state(State::kHash, 1);
          else if (is_search_prefix())
            change_state(State::kSearch, 1);
          else
            change_state(State::kPathname, 0);
          index_ += increment_;
          continue;
        }
        // Input ended while deciding the authority, so the rest is scanned again as the hostname.
        if (state_ == State::kAuthority) {
          rewind_and_set(State::kHostname);
          index_ += increment_;
          continue;
        }
        // Moving to kDone stores the text of the last component.
        change_state(State::kDone, 0);
        break;
      }
      // Separators inside "{...}" are ignored. Only the closing "}" reaches the state switch,
      // where no is_char test matches it.
      if (tokens_[index_].type == TokenType::kOpen) {
        ++group_depth_;
        index_ += increment_;
        continue;
      }
      if (group_depth_ > 0) {
        if (tokens_[index_].type == TokenType::kClose) {
          --group_depth_;
        } else {
          index_ += increment_;
          continue;
        }
      }
      switch (state_) {
        case State::kInit:
          // A ':' outside any group means the input starts with a protocol, so scanning restarts
          // from the start in the protocol state.
          if (is_char(index_, ":")) rewind_and_set(State::kProtocol);
          break;
        case State::kProtocol:
          if (is_char(index_, ":")) {
            auto special = protocol_matches_special_scheme(component_string());
            if (!special) return std::unexpected(special.error());
            protocol_special_ = *special;
            State next = State::kPathname;
            std::size_t skip = 1;
            // "//" after the protocol means an authority follows, and the skip passes ':' and both
            // '/'. A special scheme goes to the authority even without "//".
            if (is_char(index_ + 1, "/") && is_char(index_ + 2, "/")) {
              next = State::kAuthority;
              skip = 3;
            } else if (protocol_special_) {
              next = State::kAuthority;
            }
            change_state(next, skip);
          }
          break;
        case State::kAuthority:
          // '@' means credentials come first, so the component is scanned again from its start as
          // the username.
          if (is_char(index_, "@"))
            rewind_and_set(State::kUsername);
          else if (is_char(index_, "/") || is_search_prefix() || is_hash_prefix())
            rewind_and_set(State::kHostname);
          break;
        case State::kUsername:
          if (is_char(index_, ":"))
            change_state(State::kPassword, 1);
          else if (is_char(index_, "@"))
            change_state(State::kHostname, 1);
          break;
        case State::kPassword:
          if (is_char(index_, "@")) change_state(State::kHostname, 1);
          break;
        case State::kHostname:
          // A ':' inside "[...]" belongs to an IPv6 address, not to the port.
          if (is_char(index_, "["))
            ++ipv6_depth_;
          else if (is_char(index_, "]"))
            --ipv6_depth_;
          else if (is_char(index_, ":") && ipv6_depth_ == 0)
            change_state(State::kPort, 1);
          else if (is_char(index_, "/"))
            change_state(State::kPathname, 0);
          else if (is_search_prefix())
            change_state(State::kSearch, 1);
          else if (is_hash_prefix())
            change_state(State::kHash, 1);
          break;
        case State::kPort:
          if (is_char(index_, "/"))
            change_state(State::kPathname, 0);
          else if (is_search_prefix())
            change_state(State::kSearch, 1);
          else if (is_hash_prefix())
            change_state(State::kHash, 1);
          break;
        case State::kPathname:
          if (is_search_prefix())
            change_state(State::kSearch, 1);
          else if (is_hash_prefix())
            change_state(State::kHash, 1);
          break;
        case State::kSearch:
          if (is_hash_prefix()) change_state(State::kHash, 1);
          break;
        case State::kHash:
        case State::kDone:
          break;
      }
      index_ += increment_;
    }
    // A result with a hostname always carries a port, empty if none was given.
    if (result_.hostname && !result_.port) result_.port = "";
    return std::move(result_);
  }

 private:
  const Token& safe_token(std::size_t i) const {
    // An index past the end yields the last token, which is kEnd after successful tokenizing.
    return i < tokens_.size() ? tokens_[i] : tokens_.back();
  }
  bool is_char(std::size_t i, std::string_view value) const {
    const Token& t = safe_token(i);
    // Only literal-text tokens count, so a '?' modifier or the ':' of a name does not match here.
    return t.value == value && (t.type == TokenType::kChar || t.type == TokenType::kEscapedChar ||
                                t.type == TokenType::kInvalidChar);
  }
  bool is_search_prefix() const {
    if (is_char(index_, "?")) return true;
    // A '?' modifier token also starts the search unless it follows something it could modify.
    // "/a?x" starts a search after "a", while in ":id?" the '?' stays a modifier.
    if (tokens_[index_].value != "?") return false;
    if (index_ == 0) return true;
    TokenType prev = safe_token(index_ - 1).type;
    return !(prev == TokenType::kName || prev == TokenType::kRegexp || prev == TokenType::kClose ||
             prev == TokenType::kAsterisk);
  }
  bool is_hash_prefix() const { return is_char(index_, "#"); }

  std::string component_string() const {
    // Indexes count code points, as input_ does, so the text is cut from the decoded input and
    // encoded back to UTF-8.
    std::size_t start = safe_token(component_start_).index;
    std::size_t end = tokens_[index_].index;
    return to_utf8(std::u32string_view(input_).substr(start, end - start));
  }

  std::optional<std::string>* field(State s) {
    switch (s) {
      case State::kProtocol:
        return &result_.protocol;
      case State::kUsername:
        return &result_.username;
      case State::kPassword:
        return &result_.password;
      case State::kHostname:
        return &result_.hostname;
      case State::kPort:
        return &result_.port;
      case State::kPathname:
        return &result_.pathname;
      case State::kSearch:
        return &result_.search;
      case State::kHash:
        return &result_.hash;
      default:
        return nullptr;
    }
  }

  // Leaving a component fills defaults for the skipped ones without touching fields already set.
  // For example, going from host straight to search sets pathname to "/" if the protocol matched a
  // special scheme, and "" otherwise. Leaving kInit or entering kDone fills nothing.
  void change_state(State next, std::size_t skip) {
    if (auto* f = field(state_)) *f = component_string();
    if (state_ != State::kInit && next != State::kDone) {
      const bool before_host = state_ == State::kProtocol || state_ == State::kAuthority ||
                               state_ == State::kUsername || state_ == State::kPassword;
      const bool before_path = before_host || state_ == State::kHostname || state_ == State::kPort;
      if (before_host &&
          (next == State::kPort || next == State::kPathname || next == State::kSearch ||
           next == State::kHash) &&
          !result_.hostname)
        result_.hostname = "";
      if (before_path && (next == State::kSearch || next == State::kHash) && !result_.pathname)
        result_.pathname = protocol_special_ ? "/" : "";
      if ((before_path || state_ == State::kPathname) && next == State::kHash && !result_.search)
        result_.search = "";
    }
    state_ = next;
    index_ += skip;
    // Set after the skip, so the next component leaves out the separator tokens.
    component_start_ = index_;
    // Stops run() from advancing past the first token of the new component.
    increment_ = 0;
  }
  void rewind() {
    // The component is scanned again from its start under a new state, and no text is stored.
    index_ = component_start_;
    increment_ = 0;
  }
  void rewind_and_set(State s) {
    rewind();
    state_ = s;
  }

  // The tokens point into this decoded input by index, so it must outlive them.
  std::u32string input_;
  std::vector<Token> tokens_;
  UrlPattern::Init result_;
  std::size_t component_start_ = 0, index_ = 0, increment_ = 1;
  // group_depth_ counts open "{" groups, and ipv6_depth_ counts open "[" in the hostname.
  int group_depth_ = 0, ipv6_depth_ = 0;
  bool protocol_special_ = false;
  State state_ = State::kInit;
};

}  // namespace

std::expected<UrlPattern::Init, PatternError> parse_constructor_string(std::string_view input) {
  return ConstructorParser(input).run();
}

}  // namespace web::pattern
