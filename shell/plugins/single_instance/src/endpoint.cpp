// The socket side of the hand-over: connect, claim, listen.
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

namespace shell::plugins {
namespace {

using namespace std::chrono_literals;

// The sender writes through a buffer of this size.
constexpr std::size_t kWriteBuffer = 8 * 1024;
// A message larger than this is no program's argument list (ARG_MAX is far below): dropped.
constexpr std::size_t kMaxMessage = 16 * 1024 * 1024;
// A peer that stalls this long mid-message is dropped, so one stuck copy cannot block the rest.
constexpr std::chrono::seconds kReadTimeout{10};
// How long a copy waits for another one that holds the start-up lock before going on without.
constexpr std::chrono::seconds kLockWait{5};

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

bool fill_address(const std::string& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

bool peer_is_same_user(int fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
  return length == sizeof credentials && credentials.uid == ::getuid();
}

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

enum class HandOver { Sent, Nobody, Failed };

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
  // A listener of another user (a socket planted in /tmp) gets none of our arguments.
  if (!peer_is_same_user(fd.get())) return HandOver::Failed;
  BufferedWriter writer(fd.get());
  writer.write(message);
  writer.flush();
  return HandOver::Sent;
}

// The start-up lock; an invalid Fd when it cannot be had, and the copy goes on unserialised.
Fd take_lock(const std::string& lock_file) {
  Fd fd(::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) return Fd();
  const auto deadline = std::chrono::steady_clock::now() + kLockWait;
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) return Fd();
    if (std::chrono::steady_clock::now() >= deadline) return Fd();
    std::this_thread::sleep_for(5ms);
  }
  return Fd(fd.release());
}

std::shared_ptr<InstanceListener> bind_listener(const std::string& socket_file) {
  sockaddr_un address;
  if (!fill_address(socket_file, address)) return nullptr;
  // Whatever is there answers no one (the caller just found nothing listening).
  ::unlink(socket_file.c_str());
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

std::optional<std::string> read_message(int fd) {
  timeval timeout{};
  timeout.tv_sec = kReadTimeout.count();
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) {
    return std::nullopt;
  }
  std::string bytes;
  std::array<char, 8192> chunk;
  for (;;) {
    const ssize_t n = ::recv(fd, chunk.data(), chunk.size(), 0);
    if (n == 0) return bytes;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;  // timed out or broken: the message is incomplete
    }
    if (bytes.size() + static_cast<std::size_t>(n) > kMaxMessage) return std::nullopt;
    bytes.append(chunk.data(), static_cast<std::size_t>(n));
  }
}

bool transient_accept_error(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

}  // namespace

InstanceListener::InstanceListener(int fd, std::string path) : fd_(fd), path_(std::move(path)) {
  struct stat st {};
  if (::lstat(path_.c_str(), &st) == 0) {
    dev_ = st.st_dev;
    ino_ = st.st_ino;
  }
}

InstanceListener::~InstanceListener() {
  stop();
  std::lock_guard lock(mutex_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void InstanceListener::run(const Handler& handler) {
  int fd;
  {
    std::lock_guard lock(mutex_);
    if (stopped_ || fd_ < 0 || running_) return;
    running_ = true;
    fd = fd_;
  }
  for (;;) {
    Fd connection(::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection.valid()) {
      const int error = errno;
      if (error == EINTR || error == ECONNABORTED) continue;
      if (!transient_accept_error(error)) break;  // EINVAL: stop() shut the socket down
      {
        std::lock_guard lock(mutex_);
        if (stopped_) break;
      }
      std::this_thread::sleep_for(50ms);
      continue;
    }
    {
      std::lock_guard lock(mutex_);
      if (stopped_) break;
    }
    if (!peer_is_same_user(connection.get())) continue;
    auto bytes = read_message(connection.get());
    connection.reset();
    if (!bytes) continue;
    auto message = decode_message(*bytes);
    if (!message) continue;
    handler(std::move(*message));
  }
  std::lock_guard lock(mutex_);
  running_ = false;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void InstanceListener::stop() {
  std::lock_guard lock(mutex_);
  if (stopped_) return;
  stopped_ = true;
  // Unlink first: from here on a new copy finds no file and becomes the running copy, instead
  // of reaching a socket that no longer accepts.
  struct stat st {};
  if (::lstat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_) {
    ::unlink(path_.c_str());
  }
  if (fd_ >= 0) {
    ::shutdown(fd_, SHUT_RDWR);  // wakes a blocked accept4 with EINVAL
    if (!running_) {
      ::close(fd_);
      fd_ = -1;
    }
  }
}

InstanceClaim claim_instance(const std::string& socket_file, const std::string& lock_file,
                             std::string_view message) {
  const auto outcome = [](HandOver h) -> std::optional<InstanceClaim> {
    if (h == HandOver::Sent) return InstanceClaim{InstanceClaim::Kind::HandedOver, nullptr};
    if (h == HandOver::Failed) return InstanceClaim{InstanceClaim::Kind::Alone, nullptr};
    return std::nullopt;
  };
  if (auto done = outcome(hand_over(socket_file, message))) return *done;
  // Two copies may both have found nobody: under the lock only one of them binds, and the
  // other, trying again, reaches it.
  const Fd lock = take_lock(lock_file);
  if (auto done = outcome(hand_over(socket_file, message))) return *done;
  auto listener = bind_listener(socket_file);
  if (!listener) return InstanceClaim{InstanceClaim::Kind::Alone, nullptr};
  return InstanceClaim{InstanceClaim::Kind::Listening, std::move(listener)};
}

}  // namespace shell::plugins
