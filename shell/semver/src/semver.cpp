/*
 * Parses version strings into Version values, prints them back and orders them. parse cuts off
 * build metadata at the first '+', then the pre-release at the first '-' of what is left, then
 * requires exactly three dot-separated numbers; each piece is checked by parse_number or
 * parse_identifiers, and the first failure is returned as it is. compare ranks by the three
 * numbers, then release over pre-release, then pre-release identifiers, then build identifiers,
 * each list walked by compare_lists with its own identifier comparator.
 */
#include "shell/semver.hpp"

#include <algorithm>
#include <string>

namespace shell::semver {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), is_digit);
}

result<std::uint64_t> parse_number(std::string_view s, std::string_view what) {
  if (s.empty()) return fail("empty " + std::string(what) + " version number");
  if (!all_digits(s)) {
    return fail("invalid character in " + std::string(what) + " version number");
  }
  // A lone "0" passes; "01" fails, and only after the digit check, so "0x" reports an invalid
  // character.
  if (s.size() > 1 && s[0] == '0') {
    return fail("leading zero in " + std::string(what) + " version number");
  }
  std::uint64_t value = 0;
  for (char c : s) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests value*10+digit > UINT64_MAX without overflowing: for "18446744073709551616" the last
    // step has value 1844674407370955161, digit 6, and (UINT64_MAX-6)/10 = 1844674407370955160, so
    // it fails, while a final 5 passes.
    if (value > (UINT64_MAX - digit) / 10) {
      return fail(std::string(what) + " version number is too large");
    }
    value = value * 10 + digit;
  }
  return value;
}

result<std::vector<std::string>> parse_identifiers(std::string_view s, bool pre_release) {
  const std::string what = pre_release ? "pre-release" : "build metadata";
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = s.find('.', start);
    const std::string_view id =
        s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Catches "1.0.0-", "a..b" and a trailing dot alike.
    if (id.empty()) return fail("empty " + what + " identifier");
    if (!std::all_of(id.begin(), id.end(), is_ident_char)) {
      return fail("invalid character in " + what + " identifier");
    }
    // Only numeric pre-release identifiers refuse leading zeros: "0a" passes, and build metadata
    // "007" passes.
    if (pre_release && id.size() > 1 && id[0] == '0' && all_digits(id)) {
      return fail("leading zero in numeric pre-release identifier");
    }
    out.emplace_back(id);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

// Digit strings of any length by value; callers strip leading zeros where they may occur.
int compare_digits(std::string_view a, std::string_view b) {
  // Without leading zeros a longer digit string is the larger number ("10" > "9"); at equal length
  // byte order equals numeric order.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int compare_bytes(std::string_view a, std::string_view b) {
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Numeric identifiers rank below alphanumeric ones; two alphanumeric ones compare by ASCII bytes.
int compare_pre_id(std::string_view a, std::string_view b) {
  const bool an = all_digits(a), bn = all_digits(b);
  if (an && bn) return compare_digits(a, b);
  if (an) return -1;
  if (bn) return 1;
  return compare_bytes(a, b);
}

// "007" becomes "7" and "000" becomes empty, so every zero compares as the same value.
std::string_view strip_zeros(std::string_view s) {
  const std::size_t first = s.find_first_not_of('0');
  return first == std::string_view::npos ? std::string_view{} : s.substr(first);
}

int compare_build_id(std::string_view a, std::string_view b) {
  const bool an = all_digits(a), bn = all_digits(b);
  if (an && bn) {
    if (const int c = compare_digits(strip_zeros(a), strip_zeros(b)); c != 0) return c;
    // Equal values tie-break on length, so "7" < "07" and the result is 0 only for identical
    // strings.
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
  }
  if (an) return -1;
  if (bn) return 1;
  return compare_bytes(a, b);
}

template <typename Cmp>
int compare_lists(const std::vector<std::string>& a, const std::vector<std::string>& b, Cmp cmp) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (const int c = cmp(a[i], b[i]); c != 0) return c;
  }
  // With an equal common prefix the longer list ranks higher: "alpha" < "alpha.1", and "1.0.0" <
  // "1.0.0+b".
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

int compare_u64(std::uint64_t a, std::uint64_t b) {
  return a == b ? 0 : (a < b ? -1 : 1);
}

}  // namespace

result<Version> parse(std::string_view text) {
  if (text.empty()) return fail("empty version");
  Version v;

  std::string_view core = text;
  std::string_view pre, build;
  bool has_pre = false, has_build = false;
  // '+' is split first so a '-' inside build metadata ("1.0.0+a-b") is not taken for a
  // pre-release.
  if (const std::size_t plus = core.find('+'); plus != std::string_view::npos) {
    build = core.substr(plus + 1);
    core = core.substr(0, plus);
    has_build = true;
  }
  // Later hyphens stay in the pre-release: "1.0.0-rc-1" gives the identifier "rc-1".
  if (const std::size_t dash = core.find('-'); dash != std::string_view::npos) {
    pre = core.substr(dash + 1);
    core = core.substr(0, dash);
    has_pre = true;
  }

  std::string_view parts[3];
  std::size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    const std::size_t dot = core.find('.', start);
    if (i < 2) {
      if (dot == std::string_view::npos) {
        return fail("expected major.minor.patch in version `" + std::string(text) + "`");
      }
      parts[i] = core.substr(start, dot - start);
      start = dot + 1;
    } else {
      if (dot != std::string_view::npos) {
        return fail("unexpected `.` after patch version number");
      }
      parts[i] = core.substr(start);
    }
  }
  const char* names[3] = {"major", "minor", "patch"};
  std::uint64_t* fields[3] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto n = parse_number(parts[i], names[i]);
    if (!n) return std::unexpected(n.error());
    *fields[i] = *n;
  }
  if (has_pre) {
    auto ids = parse_identifiers(pre, true);
    if (!ids) return std::unexpected(ids.error());
    v.pre = std::move(*ids);
  }
  if (has_build) {
    auto ids = parse_identifiers(build, false);
    if (!ids) return std::unexpected(ids.error());
    v.build = std::move(*ids);
  }
  return v;
}

// Identifiers are kept as written, so a parsed version prints back to its input text.
std::string to_string(const Version& v) {
  std::string s =
      std::to_string(v.major) + '.' + std::to_string(v.minor) + '.' + std::to_string(v.patch);
  for (std::size_t i = 0; i < v.pre.size(); ++i) {
    s += (i == 0 ? '-' : '.');
    s += v.pre[i];
  }
  for (std::size_t i = 0; i < v.build.size(); ++i) {
    s += (i == 0 ? '+' : '.');
    s += v.build[i];
  }
  return s;
}

int compare(const Version& a, const Version& b) {
  if (const int c = compare_u64(a.major, b.major); c != 0) return c;
  if (const int c = compare_u64(a.minor, b.minor); c != 0) return c;
  if (const int c = compare_u64(a.patch, b.patch); c != 0) return c;
  // A release ranks above any of its pre-releases.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
  // Here both pre-release lists are empty or both non-empty.
  if (const int c = compare_lists(a.pre, b.pre, compare_pre_id); c != 0) return c;
  return compare_lists(a.build, b.build, compare_build_id);
}

}  // namespace shell::semver
