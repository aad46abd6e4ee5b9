// Semantic versions (SemVer 2.0.0), with build metadata as the last key of their order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.hpp"

namespace shell::semver {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;
  std::vector<std::string> build;

  friend bool operator==(const Version&, const Version&) = default;
};

// Strict SemVer 2.0.0: no leading zeros in numbers or numeric pre-release identifiers,
// identifiers non-empty and made of [0-9A-Za-z-]. Never throws.
result<Version> parse(std::string_view text);

std::string to_string(const Version& v);

// SemVer precedence, then build metadata as the last tie-breaker, so that two versions
// compare equal only when they are equal in everything. Returns <0, 0 or >0.
int compare(const Version& a, const Version& b);

inline bool operator<(const Version& a, const Version& b) {
  return compare(a, b) < 0;
}
inline bool operator>(const Version& a, const Version& b) {
  return compare(a, b) > 0;
}
inline bool operator<=(const Version& a, const Version& b) {
  return compare(a, b) <= 0;
}
inline bool operator>=(const Version& a, const Version& b) {
  return compare(a, b) >= 0;
}

}  // namespace shell::semver
