#include "shell/plugins/process_arguments.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>

namespace shell::plugins {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Length of the well-formed sequence at `i`, or 0 with `bad_end` set to where the maximal
// ill-formed subpart ends (Unicode 15, table 3-7).
std::size_t sequence_length(std::string_view s, std::size_t i, std::size_t& bad_end) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return 1;
  std::size_t need = 0;
  unsigned char lower = 0x80, upper = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
  } else if (b == 0xE0) {
    need = 2, lower = 0xA0;
  } else if (b == 0xED) {
    need = 2, upper = 0x9F;
  } else if (b >= 0xE1 && b <= 0xEF) {
    need = 2;
  } else if (b == 0xF0) {
    need = 3, lower = 0x90;
  } else if (b == 0xF4) {
    need = 3, upper = 0x8F;
  } else if (b >= 0xF1 && b <= 0xF3) {
    need = 3;
  } else {
    bad_end = i + 1;
    return 0;
  }
  std::size_t j = i + 1;
  for (std::size_t k = 0; k < need; ++k, ++j) {
    const unsigned char lo = k == 0 ? lower : 0x80;
    const unsigned char hi = k == 0 ? upper : 0xBF;
    if (j >= s.size()) {
      bad_end = j;
      return 0;
    }
    const auto c = static_cast<unsigned char>(s[j]);
    if (c < lo || c > hi) {
      bad_end = j;
      return 0;
    }
  }
  return need + 1;
}

}  // namespace

bool is_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t bad_end = 0;
    const std::size_t n = sequence_length(text, i, bad_end);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string to_utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t bad_end = 0;
    const std::size_t n = sequence_length(text, i, bad_end);
    if (n == 0) {
      out += kReplacement;
      i = bad_end;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::vector<std::string> split_command_line(std::string_view raw) {
  std::vector<std::string> args;
  // Every argument ends with a NUL; an unterminated tail (a process that rewrote its own
  // arguments) still counts as one.
  while (!raw.empty()) {
    const auto end = raw.find('\0');
    args.push_back(to_utf8_lossy(raw.substr(0, end)));
    if (end == std::string_view::npos) break;
    raw.remove_prefix(end + 1);
  }
  return args;
}

std::vector<std::string> process_arguments() {
  // POSIX calls: libstdc++'s file buffer throws on a read error.
  const int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string raw;
  std::array<char, 4096> chunk;
  for (;;) {
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) raw.clear();
    if (n <= 0) break;
    raw.append(chunk.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  return split_command_line(raw);
}

}  // namespace shell::plugins
