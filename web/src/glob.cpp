#include "web/glob.hpp"

#include "text.hpp"

namespace web {

namespace {

// Operators live above the code point range so literals need no escaping in the program.
constexpr char32_t kStar = 0x110000;
constexpr char32_t kAnyOne = 0x110001;
constexpr char32_t kClass = 0x110002;         // followed by kNegate?, then ranges, kClassEnd
constexpr char32_t kNegatedClass = 0x110003;  // as kClass, matching what is outside
constexpr char32_t kClassEnd = 0x110004;

// Decodes one code point at `i`; an ill-formed byte counts as one unit that matches no literal.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  // A surrogate value, which no valid pattern contains.
  return detail::next_code_point(s, i).value_or(0xdc00 + b);
}

bool class_matches(const std::u32string& prog, std::size_t& p, char32_t c) {
  bool negate = prog[p] == kNegatedClass;
  bool hit = false;
  for (++p; prog[p] != kClassEnd; p += 2) hit = hit || (c >= prog[p] && c <= prog[p + 1]);
  ++p;
  return hit != negate;
}

}  // namespace

std::expected<Glob, PatternError> Glob::compile(std::string_view pattern) {
  if (!detail::is_valid_utf8(pattern))
    return std::unexpected(PatternError{"invalid glob: not UTF-8"});
  Glob g;
  g.source_ = pattern;
  std::u32string cps = detail::utf8_to_utf32(pattern);
  std::u32string& prog = g.program_;
  for (std::size_t i = 0; i < cps.size(); ++i) {
    char32_t c = cps[i];
    if (c == '*') {
      if (prog.empty() || prog.back() != kStar) prog.push_back(kStar);
    } else if (c == '?') {
      prog.push_back(kAnyOne);
    } else if (c == '\\') {
      if (++i == cps.size()) return std::unexpected(PatternError{"invalid glob: dangling \\"});
      prog.push_back(cps[i]);
    } else if (c == '[') {
      std::size_t j = i + 1;
      bool negate = j < cps.size() && (cps[j] == '!' || cps[j] == '^');
      if (negate) ++j;
      prog.push_back(negate ? kNegatedClass : kClass);
      bool first = true;
      while (true) {
        if (j >= cps.size()) return std::unexpected(PatternError{"invalid glob: unclosed ["});
        if (cps[j] == ']' && !first) break;
        first = false;
        char32_t lo = cps[j++];
        if (lo == '\\') {
          if (j >= cps.size()) return std::unexpected(PatternError{"invalid glob: unclosed ["});
          lo = cps[j++];
        }
        char32_t hi = lo;
        if (j + 1 < cps.size() && cps[j] == '-' && cps[j + 1] != ']') {
          hi = cps[j + 1];
          j += 2;
          if (hi == '\\') {
            if (j >= cps.size()) return std::unexpected(PatternError{"invalid glob: unclosed ["});
            hi = cps[j++];
          }
          if (hi < lo) return std::unexpected(PatternError{"invalid glob: reversed range"});
        }
        prog.push_back(lo);
        prog.push_back(hi);
      }
      prog.push_back(kClassEnd);
      i = j;
    } else {
      prog.push_back(c);
    }
  }
  return g;
}

bool Glob::matches(std::string_view text) const {
  const std::u32string& prog = program_;
  std::size_t p = 0, t = 0;
  std::size_t star_p = std::u32string::npos, star_t = 0;
  while (t < text.size()) {
    if (p < prog.size() && prog[p] == kStar) {
      star_p = ++p;
      star_t = t;
      continue;
    }
    if (p < prog.size()) {
      std::size_t t2 = t, p2 = p;
      char32_t c = next_code_point(text, t2);
      bool ok;
      if (prog[p2] == kAnyOne) {
        ok = true;
        ++p2;
      } else if (prog[p2] == kClass || prog[p2] == kNegatedClass) {
        ok = class_matches(prog, p2, c);
      } else {
        ok = prog[p2++] == c;
      }
      if (ok) {
        p = p2;
        t = t2;
        continue;
      }
    }
    if (star_p == std::u32string::npos) return false;
    p = star_p;
    next_code_point(text, star_t);
    t = star_t;
  }
  while (p < prog.size() && prog[p] == kStar) ++p;
  return p == prog.size();
}

}  // namespace web
