// The connecting side of the hand-over: find the running copy, or become it.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "shell/plugins/single_instance.hpp"
#include "socket_util.hpp"

namespace shell::plugins {
namespace {

using namespace std::chrono_literals;
using detail::Fd;
using detail::fill_address;
using detail::peer_is_same_user;

// The sender writes through a buffer of this size.
constexpr std::size_t kWriteBuffer = 8 * 1024;
// How long a copy waits for another one that holds the start-up lock before going on without.
constexpr std::chrono::seconds kLockWait{5};

class BufferedWriter {
 public:
  explicit BufferedWriter(int fd) : fd_(fd) {}
  void write(std::string_view data) {
    while (!data.empty()) {
      if (used_ == buffer_.size()) flush();
      const std::size_t n = std::min(buffer_.size() - used_, data.size());
      std::memcpy(buffer_.data() + used_, data.data(), n);
      used_ += n;
      data.remove_prefix(n);
    }
  }
  void flush() {
    std::size_t done = 0;
    while (done < used_ && !failed_) {
      // MSG_NOSIGNAL: a listener that went away must not kill this copy with SIGPIPE.
      const ssize_t n = ::send(fd_, buffer_.data() + done, used_ - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        failed_ = true;
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    used_ = 0;
  }

 private:
  int fd_;
  std::array<char, kWriteBuffer> buffer_{};
  std::size_t used_ = 0;
  bool failed_ = false;
};

enum class HandOver {
  Sent,
  Nobody,   // no file, or no one listening behind it
  Foreign,  // another user listens there: it gets nothing
  Failed,
};

HandOver hand_over(const std::string& socket_file, std::string_view message) {
  sockaddr_un address;
  if (!fill_address(socket_file, address)) return HandOver::Failed;
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return HandOver::Failed;
  int rc;
  do {
    rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    return errno == ENOENT || errno == ECONNREFUSED ? HandOver::Nobody : HandOver::Failed;
  }
  if (!peer_is_same_user(fd.get())) return HandOver::Foreign;
  BufferedWriter writer(fd.get());
  writer.write(message);
  writer.flush();
  return HandOver::Sent;
}

// Something at `path` that another user made: it is theirs to remove, not ours.
bool held_by_another_user(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && st.st_uid != ::getuid();
}

bool held_by_another_user(const InstancePlace& place) {
  return held_by_another_user(place.socket) || held_by_another_user(place.lock);
}

// The start-up lock; an invalid Fd when it cannot be had, and the copy goes on unserialised.
Fd take_lock(const std::string& lock_file) {
  Fd fd(::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) return Fd();
  // A lock file another user made (and may hold) is not waited for.
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || st.st_uid != ::getuid()) return Fd();
  const auto deadline = std::chrono::steady_clock::now() + kLockWait;
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) return Fd();
    if (std::chrono::steady_clock::now() >= deadline) return Fd();
    std::this_thread::sleep_for(5ms);
  }
  return fd;
}

std::shared_ptr<InstanceListener> bind_listener(const std::string& socket_file) {
  sockaddr_un address;
  if (!fill_address(socket_file, address)) return nullptr;
  // Whatever of ours is there answers no one (the caller just found nothing listening); a file
  // of another user's stays, and the bind below fails on it.
  if (!held_by_another_user(socket_file)) ::unlink(socket_file.c_str());
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return nullptr;
  // Linux creates the socket file with the socket's own mode, so it is 0600 from its first
  // moment; the umask is process-wide and changing it would race other threads.
  if (::fchmod(fd.get(), 0600) != 0) return nullptr;
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return nullptr;
  }
  // Where the mode was not honoured, tighten it; and never listen on a file others can reach.
  struct stat st {};
  if (::chmod(socket_file.c_str(), 0600) != 0 || ::lstat(socket_file.c_str(), &st) != 0 ||
      (st.st_mode & 077) != 0) {
    ::unlink(socket_file.c_str());
    return nullptr;
  }
  if (::listen(fd.get(), SOMAXCONN) != 0) {
    ::unlink(socket_file.c_str());
    return nullptr;
  }
  return std::make_shared<InstanceListener>(fd.release(), socket_file);
}

InstanceClaim alone() {
  return InstanceClaim{InstanceClaim::Kind::Alone, nullptr};
}

}  // namespace

InstanceClaim claim_instance(std::span<const InstancePlace> places, std::string_view message) {
  // Every place is asked: a copy that had to move to the private place keeps running there
  // after the other user's file in /tmp is gone.
  const InstancePlace* home = nullptr;
  for (const auto& place : places) {
    if (held_by_another_user(place)) continue;
    switch (hand_over(place.socket, message)) {
      case HandOver::Sent:
        return InstanceClaim{InstanceClaim::Kind::HandedOver, nullptr};
      case HandOver::Failed:
        return alone();
      case HandOver::Foreign:
        continue;
      case HandOver::Nobody:
        if (!home) home = &place;
        continue;
    }
  }
  if (!home) return alone();
  // Two copies may both have found nobody: under the lock only one of them binds, and the
  // other, trying again, reaches it.
  const Fd lock = take_lock(home->lock);
  switch (hand_over(home->socket, message)) {
    case HandOver::Sent:
      return InstanceClaim{InstanceClaim::Kind::HandedOver, nullptr};
    case HandOver::Nobody:
      break;
    case HandOver::Foreign:
    case HandOver::Failed:
      return alone();
  }
  auto listener = bind_listener(home->socket);
  if (!listener) return alone();
  return InstanceClaim{InstanceClaim::Kind::Listening, std::move(listener)};
}

InstanceClaim claim_instance(const std::string& socket_file, const std::string& lock_file,
                             std::string_view message) {
  const InstancePlace place{socket_file, lock_file};
  return claim_instance(std::span(&place, 1), message);
}

}  // namespace shell::plugins
