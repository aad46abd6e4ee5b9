// How every pattern failure reads.
#pragma once

#include <expected>
#include <string>

#include "web/url_pattern.hpp"

namespace web::pattern {

inline std::unexpected<PatternError> error(std::string why) {
  return std::unexpected(PatternError{"invalid pattern: " + std::move(why)});
}

}  // namespace web::pattern
