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

std::string system_error(std::string_view what, const std::filesystem::path& path,
                         int error = errno) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(error);
}

void remove_quietly(const std::filesystem::path& path) {
  (void)::unlink(path.c_str());
}

// The first `keep` bytes of `text` or fewer, never splitting a UTF-8 character.
std::string_view whole_characters(std::string_view text, std::size_t keep) {
  if (keep >= text.size()) return text;
  // text[keep] is the first byte dropped; a continuation byte there would split a character.
  while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
  return text.substr(0, keep);
}

// Where a name's extension starts: its last '.', unless that is its first character.
std::size_t extension_start(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? name.size() : dot;
}

// The number the download hook gives a taken name, 1 to 999, at the end of `stem`: "rapor (3)".
unsigned hook_number(std::string_view stem) {
  const std::size_t open = stem.rfind(" (");
  if (open == std::string_view::npos || !stem.ends_with(')')) return 0;
  const std::string_view digits = stem.substr(open + 2, stem.size() - open - 3);
  if (digits.empty() || digits.size() > 3 || digits.front() == '0') return 0;
  unsigned n = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  return n;
}

bool lacks_rename_flags(int error) {
  return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

// Plenty beyond the hook's 999, and still a bounded search.
constexpr unsigned kLastNumber = 99'999;

// `take` (0 or an errno) at `wanted`, then at the numbered names after it while EEXIST.
template <class Take>
result<std::filesystem::path> first_free(const std::filesystem::path& wanted, std::string_view what,
                                         Take take) {
  const std::string name = wanted.filename().string();
  const std::size_t limit = name_limit(wanted.parent_path().empty() ? "." : wanted.parent_path());
  std::filesystem::path path = wanted;
  for (unsigned n = 1;; ++n) {
    const int error = take(path);
    if (error == 0) return path;
    if (error != EEXIST || n > kLastNumber) return fail(system_error(what, path, error));
    path.replace_filename(numbered_name(name, n, limit));
  }
}

// An empty file of the shell's own at `path`, never over anything there: O_EXCL fails on an
// existing entry, a dangling link included, without opening or following it.
int make_placeholder(const std::filesystem::path& path, struct stat& made) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return errno;
  const int error = ::fstat(fd, &made) == 0 ? 0 : errno;
  ::close(fd);
  if (error != 0) remove_quietly(path);
  return error;
}

}  // namespace

std::size_t name_limit(const std::filesystem::path& dir) {
  const long limit = ::pathconf(dir.c_str(), _PC_NAME_MAX);
  return limit > 0 ? static_cast<std::size_t>(limit) : NAME_MAX;
}

std::string fit_name(std::string_view name, std::size_t limit) {
  if (name.size() <= limit) return std::string(name);
  std::string_view extension = name.substr(extension_start(name));
  if (extension.size() >= limit) extension = {};
  const std::string_view stem = name.substr(0, name.size() - extension.size());
  return std::string(whole_characters(stem, limit - extension.size())) + std::string(extension);
}

std::filesystem::path proposed_destination(const std::filesystem::path& dir,
                                           std::string_view suggested) {
  const std::string name = std::filesystem::path(suggested).filename().string();
  if (name.empty() || name == "." || name == "..") return dir / "";
  constexpr std::size_t kNumberRoom = std::string_view(" (999)").size();
  const std::size_t limit = name_limit(dir);
  return dir / fit_name(name, limit > kNumberRoom ? limit - kNumberRoom : limit);
}

std::string numbered_name(std::string_view name, unsigned n, std::size_t limit) {
  const std::string_view extension = name.substr(extension_start(name));
  std::string_view stem = name.substr(0, name.size() - extension.size());
  if (const unsigned taken = hook_number(stem); taken > 0) {
    stem = stem.substr(0, stem.rfind(" ("));
    n += taken;
  }
  const std::string suffix = " (" + std::to_string(n) + ")" + std::string(extension);
  if (suffix.size() < limit) stem = whole_characters(stem, limit - suffix.size());
  return std::string(stem) + suffix;
}

int move_unless_taken(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (!lacks_rename_flags(errno)) return errno;
  // A hard link fails on a taken name just as the flag would.
  if (::link(from.c_str(), to.c_str()) == 0) {
    remove_quietly(from);
    return 0;
  }
  if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return errno;
  // Nor hard links: look, then move.
  struct stat there {};
  if (::lstat(to.c_str(), &there) == 0) return EEXIST;
  if (errno != ENOENT) return errno;
  return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

result<DownloadFiles> DownloadFiles::reserve(const std::filesystem::path& wanted) {
  struct stat made {};
  auto destination = first_free(wanted, "cannot reserve",
                                [&](const auto& path) { return make_placeholder(path, made); });
  if (!destination) return std::unexpected(destination.error());

  std::filesystem::path folder = destination->parent_path();
  if (folder.empty()) folder = ".";
  std::string pattern = (folder / kTemporaryPattern).string();
  const int temporary = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (temporary < 0) {
    const std::string message = system_error("cannot create a temporary file in", folder);
    remove_quietly(*destination);
    return fail(message);
  }
  ::close(temporary);
  return DownloadFiles(std::move(*destination), pattern, made.st_dev, made.st_ino);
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
  if (is_placeholder(destination_)) {
    // Swap in one step, then look at what came out: nothing is ever replaced unseen.
    if (::renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, destination_.c_str(),
                    RENAME_EXCHANGE) == 0) {
      if (is_placeholder(temporary_)) {
        remove_quietly(temporary_);
        settled_ = true;
        return {};
      }
      // Taken over between the look and the swap: it goes back as it was.
      if (::renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, destination_.c_str(),
                      RENAME_EXCHANGE) != 0) {
        settled_ = true;  // both stay where they are rather than remove a file not ours
        return fail(destination_.string() + " was replaced during the download");
      }
    } else if (lacks_rename_flags(errno)) {
      // A file system without exchange: the placeholder was ours a moment ago.
      if (std::rename(temporary_.c_str(), destination_.c_str()) != 0)
        return fail(system_error("cannot move the download to", destination_));
      settled_ = true;
      return {};
    } else if (errno != ENOENT) {
      return fail(system_error("cannot move the download to", destination_));
    }
  }
  // The name is no longer held for the download (the user removed, replaced or wrote into the
  // placeholder): whatever is there stays, and the bytes take the name if free, else the next.
  auto saved = first_free(destination_, "cannot move the download to",
                          [&](const auto& path) { return move_unless_taken(temporary_, path); });
  if (!saved) return std::unexpected(saved.error());
  destination_ = std::move(*saved);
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
