// Glob patterns for labels: "*" any run, "?" one character, "[...]" a class, "\" escapes.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "web/url_pattern.hpp"

namespace web {

class Glob {
 public:
  static std::expected<Glob, PatternError> compile(std::string_view pattern);
  bool matches(std::string_view text) const;
  const std::string& source() const { return source_; }

 private:
  std::string source_;
  // Code points, with values above U+10FFFF as operators (see glob.cpp).
  std::u32string program_;
};

}  // namespace web
