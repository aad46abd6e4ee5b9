#include "url_pattern/std_regex.hpp"

#include <regex>

#include "text.hpp"

namespace web::pattern {

namespace {

// The libstdc++ matcher recurses once per input character; longer inputs could exhaust the stack.
constexpr std::size_t kMaxRegexInput = 2048;

std::optional<std::string> translate_class(std::string_view js, std::size_t& i);

// One operand of a v-flag class: a nested class, an escape, or a character (perhaps a range).
std::optional<std::string> class_operand(std::string_view js, std::size_t& i) {
  if (js[i] == '[') return translate_class(js, i);
  std::size_t start = i;
  i += js[i] == '\\' ? 2 : 1;
  if (i + 1 < js.size() && js[i] == '-' && js[i + 1] != '-' && js[i + 1] != ']') {
    i += js[i + 1] == '\\' ? 3 : 2;
  }
  if (i > js.size()) return std::nullopt;
  std::string atom(js.substr(start, i - start));
  if (atom.size() == 2 && atom[0] == '\\' &&
      std::string_view("dDwWsS").find(atom[1]) != std::string_view::npos)
    return atom;
  return "[" + atom + "]";
}

// The v flag's classes nest and combine with "--" (difference) and "&&" (intersection);
// std::regex has neither, so they become lookaheads in front of the first operand.
std::optional<std::string> translate_class(std::string_view js, std::size_t& i) {
  std::size_t j = i + 1;
  const bool negate = j < js.size() && js[j] == '^';
  if (negate) ++j;
  if (j < js.size() && js[j] == ']') {  // "[]" matches nothing, "[^]" anything
    i = j + 1;
    return negate ? "[\\s\\S]" : "(?!)";
  }
  const std::size_t open = i;
  std::vector<std::string> operands;
  std::string ops;
  bool nested = false;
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
  if (j >= js.size() || operands.empty()) return std::nullopt;
  i = j + 1;
  if (ops.empty() && !nested) return std::string(js.substr(open, i - open));
  std::string body;
  if (!ops.empty()) {
    if (ops.size() + 1 != operands.size()) return std::nullopt;
    for (std::size_t k = 0; k < ops.size(); ++k)
      body += (ops[k] == '&' ? "(?=" : "(?!") + operands[k + 1] + ")";
    body += operands[0];
  } else {
    for (std::size_t k = 0; k < operands.size(); ++k) body += (k ? "|" : "") + operands[k];
  }
  if (negate) return "(?:(?!" + body + ")[\\s\\S])";
  return "(?:" + body + ")";
}

// Rewrites what std::regex lacks: v-flag classes, and named groups, which number like plain
// groups.
std::optional<std::string> to_std_regex(std::string_view js) {
  std::string out;
  for (std::size_t i = 0; i < js.size();) {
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

}  // namespace

struct StdRegex::Compiled {
  std::regex regex;
  std::vector<bool> empty_is_undefined;
};

// Patterns compile with the v flag, under which an escaped letter must mean something. Returns
// false too for escapes std::regex cannot honour.
bool StdRegex::supports_escapes(std::string_view re) {
  int class_depth = 0;
  for (std::size_t i = 0; i < re.size(); ++i) {
    char c = re[i];
    if (c == '[') {
      ++class_depth;
    } else if (c == ']' && class_depth > 0) {
      --class_depth;
    } else if (c == '\\') {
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

std::optional<StdRegex> StdRegex::compile(std::string_view regexp, bool ignore_case,
                                          std::vector<bool> empty_is_undefined) {
  try {
    auto flags = std::regex::ECMAScript;
    if (ignore_case) flags |= std::regex::icase;
    auto translated = to_std_regex(regexp);
    if (!translated) return std::nullopt;
    StdRegex r;
    r.compiled_ = std::make_shared<const Compiled>(
        Compiled{std::regex(*translated, flags), std::move(empty_is_undefined)});
    return r;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool StdRegex::match(std::string_view input,
                     std::vector<std::optional<std::string>>* groups) const {
  if (input.size() > kMaxRegexInput) return false;
  try {
    std::match_results<std::string_view::const_iterator> m;
    if (!std::regex_match(input.begin(), input.end(), m, compiled_->regex)) return false;
    const std::vector<bool>& empty_is_undefined = compiled_->empty_is_undefined;
    if (groups)
      for (std::size_t i = 1; i <= empty_is_undefined.size(); ++i) {
        bool present =
            i < m.size() && m[i].matched && !(m[i].length() == 0 && empty_is_undefined[i - 1]);
        groups->push_back(present ? std::optional<std::string>(m[i].str()) : std::nullopt);
      }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace web::pattern
