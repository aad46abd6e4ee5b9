// Errors as values across the shell's boundaries.
#pragma once

#include <expected>
#include <string>
#include <system_error>
#include <utility>

namespace shell {

struct Error {
  std::string message;
};

template <class T = void>
using result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected(Error{std::move(message)});
}

// The system's text for an errno value, as a failure.
inline std::unexpected<Error> fail_errno(int err) {
  return fail(std::error_code(err, std::system_category()).message());
}

}  // namespace shell
