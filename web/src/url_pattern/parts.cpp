#include "url_pattern/parts.hpp"

#include <algorithm>

#include "text.hpp"
#include "url_pattern/tokenizer.hpp"

namespace web::pattern {

namespace {

// A backslash before each of `specials`.
std::string escape(std::string_view input, std::string_view specials) {
  std::string out;
  for (char c : input) {
    if (specials.find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// https://urlpattern.spec.whatwg.org/#escape-a-regexp-string
std::string escape_regexp_string(std::string_view input) {
  return escape(input, ".+*?^${}()[]|/\\");
}

// https://urlpattern.spec.whatwg.org/#convert-a-modifier-to-a-string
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

char32_t first_code_point(std::string_view s) {
  std::u32string cps =
      detail::utf8_to_utf32_replacing(s.substr(0, std::min<std::size_t>(s.size(), 4)));
  return cps.empty() ? 0 : cps[0];
}

}  // namespace

// https://urlpattern.spec.whatwg.org/#generate-a-segment-wildcard-regexp
std::string segment_wildcard_regexp(const Options& options) {
  // 1. Let result be "[^".
  std::string r = "[^";
  // 2. Append the result of running escape a regexp string given options's delimiter code point.
  if (options.delimiter) r += escape_regexp_string(std::string_view(&options.delimiter, 1));
  // 3. Append "]+?" to the end of result.
  r += "]+?";
  return r;
}

// https://urlpattern.spec.whatwg.org/#generate-a-regular-expression-and-name-list
RegexAndNames generate_regex(const std::vector<Part>& parts, const Options& options) {
  RegexAndNames out;
  // 1. Let result be "^".
  std::string& r = out.regex;
  r = "^";
  // 3. For each part of part list:
  for (const Part& part : parts) {
    std::string_view mod = modifier_string(part.modifier);
    // 1. If part's type is "fixed-text":
    if (part.type == PartType::kFixedText) {
      if (part.modifier == Modifier::kNone) {
        r += escape_regexp_string(part.value);
      } else {
        r += "(?:" + escape_regexp_string(part.value) + ")";
        r += mod;
      }
      continue;
    }
    // 3. Append part's name to name list.
    out.names.push_back(part.name);
    // 4. Let regexp value be part's value.
    std::string value = part.value;
    // 5. If part's type is "segment-wildcard", then set regexp value to the result of running
    //    generate a segment wildcard regexp given options.
    if (part.type == PartType::kSegmentWildcard) value = segment_wildcard_regexp(options);
    // 6. Otherwise if part's type is "full-wildcard", then set regexp value to full wildcard
    //    regexp value.
    if (part.type == PartType::kFullWildcard) value = kFullWildcardRegexp;
    const bool repeats =
        part.modifier == Modifier::kZeroOrMore || part.modifier == Modifier::kOneOrMore;
    // 7. If part's prefix is the empty string and part's suffix is the empty string:
    if (part.prefix.empty() && part.suffix.empty()) {
      if (!repeats) {
        r += "(" + value + ")";
        r += mod;
      } else {
        r += "((?:" + value + ")";
        r += mod;
        r += ")";
      }
      continue;
    }
    const std::string prefix = escape_regexp_string(part.prefix);
    const std::string suffix = escape_regexp_string(part.suffix);
    // 8. If part's modifier is "none" or "optional":
    if (!repeats) {
      r += "(?:" + prefix + "(" + value + ")" + suffix + ")";
      r += mod;
      continue;
    }
    // The repeated value with its affixes between the rounds.
    r += "(?:" + prefix + "((?:" + value + ")(?:" + suffix + prefix + "(?:" + value + "))*)" +
         suffix + ")";
    // If part's modifier is "zero-or-more" then append "?" to the end of result.
    if (part.modifier == Modifier::kZeroOrMore) r += "?";
  }
  // 4. Append "$" to the end of result.
  r += "$";
  return out;
}

// https://urlpattern.spec.whatwg.org/#escape-a-pattern-string
std::string escape_pattern_string(std::string_view input) {
  return escape(input, "+*?:{}()\\");
}

// https://urlpattern.spec.whatwg.org/#generate-a-pattern-string
std::string generate_pattern_string(const std::vector<Part>& parts, const Options& options) {
  std::string result;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const Part& part = parts[i];
    const Part* previous = i > 0 ? &parts[i - 1] : nullptr;
    const Part* next = i + 1 < parts.size() ? &parts[i + 1] : nullptr;
    // If part's type is "fixed-text": its escaped value, grouped when it has a modifier.
    if (part.type == PartType::kFixedText) {
      if (part.modifier == Modifier::kNone) {
        result += escape_pattern_string(part.value);
        continue;
      }
      result += "{" + escape_pattern_string(part.value) + "}";
      result += modifier_string(part.modifier);
      continue;
    }
    // Let custom name be true if part's name[0] is not an ASCII digit.
    const bool custom_name = !detail::is_digit(part.name[0]);
    // Let needs grouping be true if part's suffix is not the empty string, or part's prefix is
    // not the empty string and is not options's prefix code point.
    const bool prefix_is_option_prefix =
        part.prefix.size() == 1 && options.prefix && part.prefix[0] == options.prefix;
    bool needs_grouping =
        !part.suffix.empty() || (!part.prefix.empty() && !prefix_is_option_prefix);
    // A custom-named segment wildcard followed by text that could continue its name, or by an
    // unnamed group, needs grouping to keep them apart.
    if (!needs_grouping && custom_name && part.type == PartType::kSegmentWildcard &&
        part.modifier == Modifier::kNone && next && next->prefix.empty() && next->suffix.empty()) {
      if (next->type == PartType::kFixedText)
        needs_grouping =
            !next->value.empty() && is_valid_name_code_point(first_code_point(next->value), false);
      else
        needs_grouping = detail::is_digit(next->name[0]);
    }
    // So does a part without prefix after fixed text ending in options's prefix code point.
    if (!needs_grouping && part.prefix.empty() && previous &&
        previous->type == PartType::kFixedText && !previous->value.empty() && options.prefix &&
        previous->value.back() == options.prefix)
      needs_grouping = true;
    if (needs_grouping) result += "{";
    result += escape_pattern_string(part.prefix);
    if (custom_name) result += ":" + part.name;
    if (part.type == PartType::kRegexp) {
      result += "(" + part.value + ")";
    } else if (part.type == PartType::kSegmentWildcard && !custom_name) {
      result += "(" + segment_wildcard_regexp(options) + ")";
    } else if (part.type == PartType::kFullWildcard) {
      // "*" where it cannot be read as a modifier of what precedes it, else "(.*)".
      if (!custom_name &&
          (!previous || previous->type == PartType::kFixedText ||
           previous->modifier != Modifier::kNone || needs_grouping || !part.prefix.empty()))
        result += "*";
      else
        result += "(.*)";
    }
    // A suffix that would continue the name is escaped.
    if (part.type == PartType::kSegmentWildcard && custom_name && !part.suffix.empty() &&
        is_valid_name_code_point(first_code_point(part.suffix), false))
      result += "\\";
    result += escape_pattern_string(part.suffix);
    if (needs_grouping) result += "}";
    result += modifier_string(part.modifier);
  }
  return result;
}

}  // namespace web::pattern
