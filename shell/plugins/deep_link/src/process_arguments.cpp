#include "shell/plugins/process_arguments.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>

#include "web/utf8.hpp"

namespace shell::plugins {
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
