// The running copy's side of the hand-over: many peers at once, each with one deadline.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "shell/plugins/single_instance.hpp"
#include "socket_util.hpp"

namespace shell::plugins {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using detail::Fd;

// A message larger than this is no program's argument list (ARG_MAX is far below): dropped.
constexpr std::size_t kMaxMessage = 16 * 1024 * 1024;

struct Peer {
  Fd fd;
  Clock::time_point deadline;
  std::string bytes;
};

enum class Read { More, Done, Drop };

// Reads what the peer has sent so far, without waiting for more.
Read read_available(Peer& peer) {
  std::array<char, 16384> chunk;
  for (;;) {
    const ssize_t n = ::recv(peer.fd.get(), chunk.data(), chunk.size(), MSG_DONTWAIT);
    if (n == 0) return Read::Done;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK ? Read::More : Read::Drop;
    }
    if (peer.bytes.size() + static_cast<std::size_t>(n) > kMaxMessage) return Read::Drop;
    peer.bytes.append(chunk.data(), static_cast<std::size_t>(n));
  }
}

bool transient_accept_error(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

// Milliseconds until the earliest deadline, for poll(); -1 (no limit) without peers.
int poll_timeout(const std::vector<Peer>& peers, Clock::time_point now) {
  if (peers.empty()) return -1;
  auto earliest = peers.front().deadline;
  for (const auto& peer : peers) earliest = std::min(earliest, peer.deadline);
  if (earliest <= now) return 0;
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(earliest - now).count());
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
  // Accepting must never block: poll() says when, and a peer that gave up in between would
  // leave accept4 waiting for the next.
  if (const int flags = ::fcntl(fd, F_GETFL);
      flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    std::lock_guard lock(mutex_);
    running_ = false;
    return;
  }
  const auto stopped = [this] {
    std::lock_guard lock(mutex_);
    return stopped_;
  };
  std::vector<Peer> peers;
  std::vector<pollfd> watched;
  std::vector<InstanceMessage> arrived;
  for (;;) {
    // The listening socket first. While the peers are at their limit it is watched only for
    // stop(), and new connections wait in the backlog until a slot frees.
    watched.clear();
    const bool accepting = peers.size() < kMaxPeers;
    watched.push_back(pollfd{fd, static_cast<short>(accepting ? POLLIN : 0), 0});
    for (const auto& peer : peers) watched.push_back(pollfd{peer.fd.get(), POLLIN, 0});
    const int ready = ::poll(watched.data(), watched.size(), poll_timeout(peers, Clock::now()));
    if (ready < 0 && errno != EINTR) break;
    // stop() shuts the listening socket down, which wakes poll().
    if (stopped()) break;
    if (ready < 0) continue;

    const auto now = Clock::now();
    for (std::size_t i = 0; i < peers.size(); ++i) {
      Peer& peer = peers[i];
      Read state = Read::More;
      if (watched[1 + i].revents != 0) state = read_available(peer);
      if (state == Read::Done) {
        if (auto message = decode_message(peer.bytes)) arrived.push_back(std::move(*message));
        peer.fd.reset();
      } else if (state == Read::Drop || now >= peer.deadline) {
        peer.fd.reset();  // broken, too large, or out of time: the message is incomplete
      }
    }
    std::erase_if(peers, [](const Peer& peer) { return !peer.fd.valid(); });

    if (accepting && (watched[0].revents & POLLIN) != 0) {
      bool broken = false;
      while (peers.size() < kMaxPeers) {
        Fd connection(::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (connection.valid()) {
          if (!detail::peer_is_same_user(connection.get())) continue;
          peers.push_back(Peer{std::move(connection), Clock::now() + kMessageDeadline, {}});
          continue;
        }
        const int error = errno;
        if (error == EINTR || error == ECONNABORTED) continue;
        if (error == EAGAIN || error == EWOULDBLOCK) break;
        if (!transient_accept_error(error))
          broken = true;  // EINVAL: stop() shut it down
        else
          std::this_thread::sleep_for(50ms);
        break;
      }
      if (broken) break;
    }
    for (auto& message : arrived) handler(std::move(message));
    arrived.clear();
  }
  peers.clear();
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
    ::shutdown(fd_, SHUT_RDWR);  // wakes poll() and a pending accept4 with EINVAL
    if (!running_) {
      ::close(fd_);
      fd_ = -1;
    }
  }
}

}  // namespace shell::plugins
