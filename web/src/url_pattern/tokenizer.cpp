#include "url_pattern/tokenizer.hpp"

#include <algorithm>
#include <iterator>

#include "text.hpp"
#include "url_pattern/error.hpp"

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
  return it != std::begin(ranges) && cp <= (it - 1)->last;
}

// https://urlpattern.spec.whatwg.org/#tokenizer
class Tokenizer {
 public:
  Tokenizer(std::u32string_view input, TokenizePolicy policy) : input_(input), policy_(policy) {}

  // https://urlpattern.spec.whatwg.org/#tokenize
  std::expected<std::vector<Token>, PatternError> run() {
    const std::size_t n = input_.size();
    // 4. While tokenizer's index is less than tokenizer's input's code point length:
    while (index_ < n) {
      seek(index_);
      if (cp_ == '*') {
        add_default(TokenType::kAsterisk);
      } else if (cp_ == '+' || cp_ == '?') {
        add_default(TokenType::kOtherModifier);
      } else if (cp_ == '\\') {
        // 1. If tokenizer's index is equal to tokenizer's input's code point length − 1: Run
        //    process a tokenizing error given tokenizer, tokenizer's next index, and tokenizer's
        //    index.
        if (index_ == n - 1) {
          if (!fail(next_, index_)) return error("trailing backslash");
          continue;
        }
        std::size_t escaped = next_;
        next();
        add(TokenType::kEscapedChar, next_, escaped, next_ - escaped);
      } else if (cp_ == '{') {
        add_default(TokenType::kOpen);
      } else if (cp_ == '}') {
        add_default(TokenType::kClose);
      } else if (cp_ == ':') {
        std::size_t pos = next_, start = pos;
        while (pos < n) {
          seek(pos);
          if (!is_valid_name_code_point(cp_, pos == start)) break;
          pos = next_;
        }
        // 4. If name position is less than or equal to name start: process a tokenizing error.
        if (pos <= start) {
          if (!fail(start, index_)) return error("missing name after ':'");
          continue;
        }
        add(TokenType::kName, pos, start, pos - start);
      } else if (cp_ == '(') {
        if (!regexp()) return error("bad regular expression group");
      } else {
        add_default(TokenType::kChar);
      }
    }
    // 5. Run add a token with default length given tokenizer, "end", tokenizer's index, and
    //    tokenizer's index.
    add(TokenType::kEnd, index_, index_, 0);
    return std::move(tokens_);
  }

 private:
  // https://urlpattern.spec.whatwg.org/#get-the-next-code-point
  void next() { cp_ = input_[next_++]; }
  // https://urlpattern.spec.whatwg.org/#seek-and-get-the-next-code-point
  void seek(std::size_t i) {
    next_ = i;
    next();
  }
  // https://urlpattern.spec.whatwg.org/#add-a-token
  void add(TokenType type, std::size_t next_pos, std::size_t value_pos, std::size_t len) {
    tokens_.push_back(Token{type, index_, detail::utf32_to_utf8(input_.substr(value_pos, len))});
    index_ = next_pos;
  }
  // https://urlpattern.spec.whatwg.org/#add-a-token-with-default-position-and-length
  void add_default(TokenType type) { add(type, next_, index_, next_ - index_); }
  // https://urlpattern.spec.whatwg.org/#process-a-tokenizing-error
  // Lenient tokenizing keeps going with an invalid-char token; strict tokenizing fails.
  bool fail(std::size_t next_pos, std::size_t value_pos) {
    // 1. If tokenizer's policy is "strict", then throw a TypeError.
    if (policy_ == TokenizePolicy::kStrict) return false;
    // 3. Run add a token with default length given tokenizer, "invalid-char", next position,
    //    and value position.
    add(TokenType::kInvalidChar, next_pos, value_pos, next_pos - value_pos);
    return true;
  }

  // The "(" branch of tokenize: a regexp group up to its balancing ")". Returns false when
  // strict tokenizing fails.
  bool regexp() {
    const std::size_t n = input_.size();
    int depth = 1;
    std::size_t pos = next_, start = pos;
    bool bad = false;
    while (pos < n) {
      seek(pos);
      // 2. If tokenizer's code point is not an ASCII code point: error.
      // 3. If regexp position equals regexp start and tokenizer's code point is "?": error.
      if (cp_ >= 0x80 || (pos == start && cp_ == '?')) {
        bad = true;
        break;
      }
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
        // Only non-capturing groups ("(?") may nest.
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
    // 7. If depth is not zero, process a tokenizing error; 9. so too if the regexp is empty.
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

}  // namespace

// https://urlpattern.spec.whatwg.org/#is-a-valid-name-code-point
// Identifier code points as ECMAScript has them: ID_Start (with "$" and "_") first, then
// ID_Continue (with "$", ZWNJ and ZWJ).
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

}  // namespace web::pattern
