// Reading the window-state file, whatever lies at its path.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "shell/plugins/window_state.hpp"

namespace shell::plugins {

WindowStateTable load_window_state(const std::filesystem::path& file) {
  // Opening a FIFO for reading blocks until a writer comes, which may be never; without
  // blocking the open returns at once and the type test below turns it away. Links are
  // followed: the file may live elsewhere.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};
  std::string text;
  bool whole = false;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<std::uintmax_t>(st.st_size) <= kMaxWindowStateFileSize) {
    // POSIX calls rather than a stream: libstdc++'s file buffer throws on a read error.
    std::array<char, 16384> chunk;
    for (;;) {
      const ssize_t n = ::read(fd, chunk.data(), chunk.size());
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) whole = true;
      if (n <= 0) break;
      text.append(chunk.data(), static_cast<std::size_t>(n));
      // A file that grows past the cap while it is read counts as too big as well.
      if (text.size() > kMaxWindowStateFileSize) break;
    }
  }
  ::close(fd);
  return whole ? parse_window_state(text) : WindowStateTable{};
}

}  // namespace shell::plugins
