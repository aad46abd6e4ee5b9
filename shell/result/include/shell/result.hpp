// Errors as values across the shell's boundaries.
#pragma once

#include <expected>
#include <string>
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

}  // namespace shell
