#include "download_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace shell::gtk {

namespace {

// Hidden, short whatever the final name's length, and made with O_EXCL by mkostemp.
constexpr std::string_view kTemporaryPattern = ".download-XXXXXX";
// WebKit writes into "<destination>.wkdownload" and renames that onto its destination at the
// end (quirks::kDownloadFiles); for the shell's temporary that name is the shell's too.
constexpr std::string_view kWebKitSuffix = ".wkdownload";

std::string system_error(std::string_view what, const std::filesystem::path& path) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}

void remove_quietly(const std::filesystem::path& path) {
  (void)::unlink(path.c_str());
}

}  // namespace

std::size_t name_limit(const std::filesystem::path& dir) {
  const long limit = ::pathconf(dir.c_str(), _PC_NAME_MAX);
  return limit > 0 ? static_cast<std::size_t>(limit) : NAME_MAX;
}

std::string fit_name(std::string_view name, std::size_t limit) {
  if (name.size() <= limit) return std::string(name);
  const std::size_t dot = name.rfind('.');
  std::string_view extension;
  if (dot != std::string_view::npos && dot != 0) extension = name.substr(dot);
  if (extension.size() >= limit) extension = {};
  const std::string_view stem = name.substr(0, name.size() - extension.size());
  std::size_t keep = limit - extension.size();
  // stem[keep] is the first byte dropped; a continuation byte there would split a character.
  while (keep > 0 && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80) --keep;
  return std::string(stem.substr(0, keep)) + std::string(extension);
}

std::filesystem::path proposed_destination(const std::filesystem::path& dir,
                                           std::string_view suggested) {
  const std::string name = std::filesystem::path(suggested).filename().string();
  if (name.empty() || name == "." || name == "..") return dir / "";
  constexpr std::size_t kNumberRoom = std::string_view(" (999)").size();
  const std::size_t limit = name_limit(dir);
  return dir / fit_name(name, limit > kNumberRoom ? limit - kNumberRoom : limit);
}

result<DownloadFiles> DownloadFiles::reserve(const std::filesystem::path& destination) {
  // O_EXCL: an existing entry, a dangling link included, is never opened or followed.
  const int placeholder =
      ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (placeholder < 0) return fail(system_error("cannot reserve", destination));
  struct stat made {};
  const bool known = ::fstat(placeholder, &made) == 0;
  ::close(placeholder);
  if (!known) {
    const std::string message = system_error("cannot read", destination);
    remove_quietly(destination);
    return fail(message);
  }

  std::filesystem::path folder = destination.parent_path();
  if (folder.empty()) folder = ".";
  std::string pattern = (folder / kTemporaryPattern).string();
  const int temporary = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (temporary < 0) {
    const std::string message = system_error("cannot create a temporary file in", folder);
    remove_quietly(destination);
    return fail(message);
  }
  ::close(temporary);
  return DownloadFiles(destination, pattern, made.st_dev, made.st_ino);
}

DownloadFiles::DownloadFiles(std::filesystem::path destination, std::filesystem::path temporary,
                             dev_t device, ino_t inode)
    : destination_(std::move(destination)),
      temporary_(std::move(temporary)),
      device_(device),
      inode_(inode) {}

DownloadFiles::DownloadFiles(DownloadFiles&& other) noexcept
    : destination_(std::move(other.destination_)),
      temporary_(std::move(other.temporary_)),
      device_(other.device_),
      inode_(other.inode_),
      settled_(std::exchange(other.settled_, true)) {}

DownloadFiles::~DownloadFiles() {
  if (!settled_) discard();
}

// The placeholder as it was made: the same file, still empty (a user may have written into it).
bool DownloadFiles::is_placeholder(const std::filesystem::path& path) const {
  struct stat now {};
  if (::lstat(path.c_str(), &now) != 0) return false;
  return S_ISREG(now.st_mode) && now.st_dev == device_ && now.st_ino == inode_ && now.st_size == 0;
}

result<void> DownloadFiles::commit() {
  if (settled_) return fail("the download's files are settled already");
  // Swap in one step, then look at what came out: nothing is ever replaced unseen.
  if (::renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, destination_.c_str(), RENAME_EXCHANGE) ==
      0) {
    if (is_placeholder(temporary_)) {
      remove_quietly(temporary_);
      settled_ = true;
      return {};
    }
    // Not ours any more: it goes back as it was, and the download's bytes to the temporary.
    if (::renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, destination_.c_str(),
                    RENAME_EXCHANGE) != 0)
      settled_ = true;  // both stay where they are rather than remove a file not ours
    return fail(destination_.string() + " was replaced during the download");
  }
  if (errno == ENOENT && ::access(temporary_.c_str(), F_OK) == 0) {
    // The placeholder was removed meanwhile: the name is free unless something takes it now.
    if (::renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, destination_.c_str(),
                    RENAME_NOREPLACE) != 0)
      return fail(system_error("cannot move the download to", destination_));
    settled_ = true;
    return {};
  }
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
    return fail(system_error("cannot move the download to", destination_));
  // A file system without exchange: look first, then replace.
  if (!is_placeholder(destination_))
    return fail(destination_.string() + " was replaced during the download");
  if (std::rename(temporary_.c_str(), destination_.c_str()) != 0)
    return fail(system_error("cannot move the download to", destination_));
  settled_ = true;
  return {};
}

void DownloadFiles::discard() {
  if (settled_) return;
  settled_ = true;
  remove_quietly(temporary_);
  remove_quietly(temporary_.string() + std::string(kWebKitSuffix));
  if (is_placeholder(destination_)) remove_quietly(destination_);
}

}  // namespace shell::gtk
