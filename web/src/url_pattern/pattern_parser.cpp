#include "url_pattern/pattern_parser.hpp"

#include "text.hpp"
#include "url_pattern/error.hpp"
#include "url_pattern/tokenizer.hpp"

namespace web::pattern {

namespace {

// https://urlpattern.spec.whatwg.org/#pattern-parser
class PatternParser {
 public:
  // 1. Let parser be a new pattern parser whose encoding callback is encoding callback and
  //    segment wildcard regexp is the result of running generate a segment wildcard regexp
  //    given options.
  PatternParser(const Options& options, EncodingCallback encode)
      : options_(options), encode_(encode), segment_wildcard_(segment_wildcard_regexp(options)) {}

  // https://urlpattern.spec.whatwg.org/#parse-a-pattern-string
  std::expected<std::vector<Part>, PatternError> run(std::string_view input) {
    // 2. Set parser's token list to the result of running tokenize given input and "strict".
    std::u32string cps = detail::utf8_to_utf32_replacing(input);
    auto tokens = tokenize(cps, TokenizePolicy::kStrict);
    if (!tokens) return std::unexpected(tokens.error());
    tokens_ = std::move(*tokens);
    // 3. While parser's index is less than parser's token list's size:
    while (index_ < tokens_.size()) {
      const Token* char_token = try_consume(TokenType::kChar);
      const Token* name_token = try_consume(TokenType::kName);
      const Token* regexp_or_wildcard = try_consume_regexp_or_wildcard(name_token);
      // 4. If name token is not null or regexp or wildcard token is not null:
      if (name_token || regexp_or_wildcard) {
        std::string prefix = char_token ? char_token->value : std::string();
        // 3. If prefix is not the empty string and not options's prefix code point: append
        //    prefix to parser's pending fixed value and set prefix to the empty string.
        if (!prefix.empty() && !(prefix.size() == 1 && prefix[0] == options_.prefix)) {
          pending_ += prefix;
          prefix.clear();
        }
        // 4. Run maybe add a part from the pending fixed value given parser.
        if (auto r = flush_pending(); !r) return std::unexpected(r.error());
        const Token* modifier = try_consume_modifier();
        // 6. Run add a part given parser, prefix, name token, regexp or wildcard token, the
        //    empty string, and modifier token.
        if (auto r = add_part(prefix, name_token, regexp_or_wildcard, "", modifier); !r)
          return std::unexpected(r.error());
        continue;
      }
      // 5.-7. A char or escaped-char token extends the pending fixed value.
      const Token* fixed = char_token;
      if (!fixed) fixed = try_consume(TokenType::kEscapedChar);
      if (fixed) {
        pending_ += fixed->value;
        continue;
      }
      // 9. If open token is not null: prefix, name, regexp or wildcard and suffix up to the
      //    required "close" token, then a modifier.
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
      // 10. Run maybe add a part from the pending fixed value given parser.
      if (auto r = flush_pending(); !r) return std::unexpected(r.error());
      // 11. Run consume a required token given parser and "end".
      if (!try_consume(TokenType::kEnd)) return error("unexpected '" + tokens_[index_].value + "'");
    }
    // 4. Return parser's part list.
    return std::move(parts_);
  }

 private:
  // https://urlpattern.spec.whatwg.org/#try-to-consume-a-token
  const Token* try_consume(TokenType type) {
    if (index_ >= tokens_.size() || tokens_[index_].type != type) return nullptr;
    return &tokens_[index_++];
  }
  // https://urlpattern.spec.whatwg.org/#try-to-consume-a-modifier-token
  const Token* try_consume_modifier() {
    if (const Token* t = try_consume(TokenType::kOtherModifier)) return t;
    return try_consume(TokenType::kAsterisk);
  }
  // https://urlpattern.spec.whatwg.org/#try-to-consume-a-regexp-or-wildcard-token
  const Token* try_consume_regexp_or_wildcard(const Token* name_token) {
    // 1. Let token be the result of running try to consume a token given parser and "regexp".
    const Token* t = try_consume(TokenType::kRegexp);
    // 2. If name token is null and token is null, then set token to the result of running try
    //    to consume a token given parser and "asterisk".
    if (!name_token && !t) t = try_consume(TokenType::kAsterisk);
    return t;
  }
  // https://urlpattern.spec.whatwg.org/#consume-text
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

  // https://urlpattern.spec.whatwg.org/#maybe-add-a-part-from-the-pending-fixed-value
  std::expected<void, PatternError> flush_pending() {
    // 1. If parser's pending fixed value is the empty string, then return.
    if (pending_.empty()) return {};
    // 2. Let encoded value be the result of running parser's encoding callback given parser's
    //    pending fixed value.
    auto encoded = encode_(pending_);
    if (!encoded) return std::unexpected(encoded.error());
    // 3. Set parser's pending fixed value to the empty string.
    pending_.clear();
    parts_.push_back(Part{PartType::kFixedText, std::move(*encoded), Modifier::kNone, "", "", ""});
    return {};
  }

  // https://urlpattern.spec.whatwg.org/#add-a-part
  std::expected<void, PatternError> add_part(const std::string& prefix, const Token* name_token,
                                             const Token* regexp_or_wildcard,
                                             const std::string& suffix,
                                             const Token* modifier_token) {
    // 1.-2. The modifier token's value gives the modifier.
    Modifier modifier = Modifier::kNone;
    if (modifier_token) {
      if (modifier_token->value == "?") modifier = Modifier::kOptional;
      if (modifier_token->value == "*") modifier = Modifier::kZeroOrMore;
      if (modifier_token->value == "+") modifier = Modifier::kOneOrMore;
    }
    // 3. If name token is null and regexp or wildcard token is null and modifier is "none":
    //    append prefix to the end of parser's pending fixed value and return.
    if (!name_token && !regexp_or_wildcard && modifier == Modifier::kNone) {
      pending_ += prefix;
      return {};
    }
    // 4. Run maybe add a part from the pending fixed value given parser.
    if (auto r = flush_pending(); !r) return r;
    // 5. If name token is null and regexp or wildcard token is null: a fixed-text part of the
    //    encoded prefix with the modifier, unless prefix is the empty string.
    if (!name_token && !regexp_or_wildcard) {
      if (prefix.empty()) return {};
      auto encoded = encode_(prefix);
      if (!encoded) return std::unexpected(encoded.error());
      parts_.push_back(Part{PartType::kFixedText, std::move(*encoded), modifier, "", "", ""});
      return {};
    }
    // 7.-9. The regexp value: the segment wildcard, the full wildcard, or the token's value.
    std::string regexp_value;
    if (!regexp_or_wildcard)
      regexp_value = segment_wildcard_;
    else if (regexp_or_wildcard->type == TokenType::kAsterisk)
      regexp_value = kFullWildcardRegexp;
    else
      regexp_value = regexp_or_wildcard->value;
    // 10.-12. A regexp equal to a wildcard's is that wildcard.
    PartType type = PartType::kRegexp;
    if (regexp_value == segment_wildcard_) {
      type = PartType::kSegmentWildcard;
      regexp_value.clear();
    } else if (regexp_value == kFullWildcardRegexp) {
      type = PartType::kFullWildcard;
      regexp_value.clear();
    }
    // 14. If name token is not null, set name to name token's value.
    // 15. Otherwise set name to parser's next numeric name, serialized, and increment it.
    std::string name;
    if (name_token)
      name = name_token->value;
    else
      name = std::to_string(next_numeric_name_++);
    // 16. If the result of running is a duplicate name given parser and name is true, then
    //     throw a TypeError.
    for (const Part& p : parts_)
      if (p.name == name) return error("duplicate group name '" + name + "'");
    // 17. Let encoded prefix be the result of running parser's encoding callback given prefix.
    auto encoded_prefix = encode_(prefix);
    if (!encoded_prefix) return std::unexpected(encoded_prefix.error());
    // 18. Let encoded suffix be the result of running parser's encoding callback given suffix.
    auto encoded_suffix = encode_(suffix);
    if (!encoded_suffix) return std::unexpected(encoded_suffix.error());
    parts_.push_back(Part{type, std::move(regexp_value), modifier, std::move(name),
                          std::move(*encoded_prefix), std::move(*encoded_suffix)});
    return {};
  }

  Options options_;
  EncodingCallback encode_;
  std::string segment_wildcard_;
  std::vector<Token> tokens_;
  std::vector<Part> parts_;
  std::string pending_;
  std::size_t index_ = 0;
  int next_numeric_name_ = 0;
};

}  // namespace

std::expected<std::vector<Part>, PatternError> parse_pattern_string(std::string_view input,
                                                                    const Options& options,
                                                                    EncodingCallback encode) {
  return PatternParser(options, encode).run(input);
}

}  // namespace web::pattern
