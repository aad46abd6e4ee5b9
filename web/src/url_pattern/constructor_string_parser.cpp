#include "url_pattern/constructor_string_parser.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "text.hpp"
#include "url_pattern/component.hpp"
#include "url_pattern/tokenizer.hpp"

namespace web::pattern {

namespace {

// https://urlpattern.spec.whatwg.org/#constructor-string-parser-state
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

// https://urlpattern.spec.whatwg.org/#constructor-string-parser
class ConstructorParser {
 public:
  explicit ConstructorParser(std::string_view input)
      : input_(detail::utf8_to_utf32_replacing(input)) {}

  // https://urlpattern.spec.whatwg.org/#parse-a-constructor-string
  std::expected<UrlPattern::Init, PatternError> run() {
    // 1. Let parser be a new constructor string parser whose input is input and token list is
    //    the result of running tokenize given input and "lenient".
    auto tokens = tokenize(input_, TokenizePolicy::kLenient);
    if (!tokens) return std::unexpected(tokens.error());
    tokens_ = std::move(*tokens);
    // 2. While parser's token index is less than parser's token list size:
    while (index_ < tokens_.size()) {
      // 1. Set parser's token increment to 1.
      increment_ = 1;
      // 2. If parser's token list[parser's token index]'s type is "end", then:
      if (tokens_[index_].type == TokenType::kEnd) {
        // 1. If parser's state is "init": the whole input is a relative pattern, starting with
        //    the hash, the search or the pathname.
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
        // 2. If parser's state is "authority": Run rewind and set state given parser, and
        //    "hostname".
        if (state_ == State::kAuthority) {
          rewind_and_set(State::kHostname);
          index_ += increment_;
          continue;
        }
        // 3. Run change state given parser, "done" and 0.
        change_state(State::kDone, 0);
        break;
      }
      // 3. If the result of running is a group open given parser is true: increment parser's
      //    group depth by 1.
      if (tokens_[index_].type == TokenType::kOpen) {
        ++group_depth_;
        index_ += increment_;
        continue;
      }
      // 4. If parser's group depth is greater than 0: only a group close is looked at.
      if (group_depth_ > 0) {
        if (tokens_[index_].type == TokenType::kClose) {
          --group_depth_;
        } else {
          index_ += increment_;
          continue;
        }
      }
      // 5. Switch on parser's state and run the associated steps:
      switch (state_) {
        case State::kInit:
          // If the result of running is a protocol suffix given parser is true: Run rewind and
          // set state given parser and "protocol".
          if (is_char(index_, ":")) rewind_and_set(State::kProtocol);
          break;
        case State::kProtocol:
          if (is_char(index_, ":")) {
            // 1. Run compute protocol matches a special scheme flag given parser.
            auto special = protocol_matches_special_scheme(component_string());
            if (!special) return std::unexpected(special.error());
            protocol_special_ = *special;
            // 2.-5. "//" next leads to the authority, as does a special scheme without it.
            State next = State::kPathname;
            std::size_t skip = 1;
            if (is_char(index_ + 1, "/") && is_char(index_ + 2, "/")) {
              next = State::kAuthority;
              skip = 3;
            } else if (protocol_special_) {
              next = State::kAuthority;
            }
            // 6. Run change state given parser, next state, and skip.
            change_state(next, skip);
          }
          break;
        case State::kAuthority:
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
        // Each state from the hostname on also ends where the states after it end.
        case State::kHostname:
          // A ":" inside "[...]" belongs to an IPv6 address, not to the port.
          if (is_char(index_, "[")) {
            ++ipv6_depth_;
            break;
          }
          if (is_char(index_, "]")) {
            --ipv6_depth_;
            break;
          }
          if (is_char(index_, ":") && ipv6_depth_ == 0) {
            change_state(State::kPort, 1);
            break;
          }
          [[fallthrough]];
        case State::kPort:
          if (is_char(index_, "/")) {
            change_state(State::kPathname, 0);
            break;
          }
          [[fallthrough]];
        case State::kPathname:
          if (is_search_prefix()) {
            change_state(State::kSearch, 1);
            break;
          }
          [[fallthrough]];
        case State::kSearch:
          if (is_hash_prefix()) change_state(State::kHash, 1);
          break;
        case State::kHash:
        case State::kDone:
          break;
      }
      // 6. Increment parser's token index by parser's token increment.
      index_ += increment_;
    }
    // 3. If parser's result contains "hostname" and does not contain "port", then set parser's
    //    result["port"] to the empty string.
    if (result_.hostname && !result_.port) result_.port = "";
    return std::move(result_);
  }

 private:
  // https://urlpattern.spec.whatwg.org/#get-a-safe-token
  const Token& safe_token(std::size_t i) const {
    return i < tokens_.size() ? tokens_[i] : tokens_.back();
  }
  // https://urlpattern.spec.whatwg.org/#is-a-non-special-pattern-char
  bool is_char(std::size_t i, std::string_view value) const {
    const Token& t = safe_token(i);
    return t.value == value && (t.type == TokenType::kChar || t.type == TokenType::kEscapedChar ||
                                t.type == TokenType::kInvalidChar);
  }
  // https://urlpattern.spec.whatwg.org/#is-a-search-prefix
  bool is_search_prefix() const {
    // 1. If result of running is a non-special pattern char given parser, parser's token
    //    index and "?" is true, then return true.
    if (is_char(index_, "?")) return true;
    // 2. If parser's token list[parser's token index]'s value is not "?", then return false.
    if (tokens_[index_].value != "?") return false;
    // 4. If previous index is less than 0, then return true.
    if (index_ == 0) return true;
    // 6. If any of the following are true, then return false: previous token's type is "name",
    //    "regexp", "close" or "asterisk" (the "?" is then a modifier).
    TokenType prev = safe_token(index_ - 1).type;
    return !(prev == TokenType::kName || prev == TokenType::kRegexp || prev == TokenType::kClose ||
             prev == TokenType::kAsterisk);
  }
  // https://urlpattern.spec.whatwg.org/#is-a-hash-prefix
  bool is_hash_prefix() const { return is_char(index_, "#"); }

  // https://urlpattern.spec.whatwg.org/#make-a-component-string
  std::string component_string() const {
    std::size_t start = safe_token(component_start_).index;
    std::size_t end = tokens_[index_].index;
    return detail::utf32_to_utf8(std::u32string_view(input_).substr(start, end - start));
  }

  // The component a state collects, if any.
  std::optional<std::string>* field(State s) {
    using Field = std::optional<std::string> UrlPattern::Init::*;
    static constexpr Field kFields[] = {
        nullptr,                      // kInit
        &UrlPattern::Init::protocol,  // kProtocol
        nullptr,                      // kAuthority
        &UrlPattern::Init::username,
        &UrlPattern::Init::password,
        &UrlPattern::Init::hostname,
        &UrlPattern::Init::port,
        &UrlPattern::Init::pathname,
        &UrlPattern::Init::search,
        &UrlPattern::Init::hash,
        nullptr,  // kDone
    };
    const Field f = kFields[static_cast<std::size_t>(s)];
    return f ? &(result_.*f) : nullptr;
  }

  // https://urlpattern.spec.whatwg.org/#change-state
  void change_state(State next, std::size_t skip) {
    // 1. If parser's state is not "init", not "authority", and not "done", then set parser's
    //    result[parser's state] to the result of running make a component string given parser.
    if (auto* f = field(state_)) *f = component_string();
    // 2. If parser's state is not "init" and new state is not "done": components skipped over
    //    become empty strings rather than wildcards.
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
    // 3. Set parser's state to new state.
    state_ = next;
    // 4. Increment parser's token index by skip.
    index_ += skip;
    // 5. Set parser's component start to parser's token index.
    component_start_ = index_;
    // 6. Set parser's token increment to 0.
    increment_ = 0;
  }
  // https://urlpattern.spec.whatwg.org/#rewind
  void rewind() {
    index_ = component_start_;
    increment_ = 0;
  }
  // https://urlpattern.spec.whatwg.org/#rewind-and-set-state
  void rewind_and_set(State s) {
    rewind();
    state_ = s;
  }

  std::u32string input_;
  std::vector<Token> tokens_;
  UrlPattern::Init result_;
  std::size_t component_start_ = 0, index_ = 0, increment_ = 1;
  int group_depth_ = 0, ipv6_depth_ = 0;
  bool protocol_special_ = false;
  State state_ = State::kInit;
};

}  // namespace

std::expected<UrlPattern::Init, PatternError> parse_constructor_string(std::string_view input) {
  return ConstructorParser(input).run();
}

}  // namespace web::pattern
