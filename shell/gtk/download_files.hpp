// The files of one download: its final name is held by an empty file of the shell's own from the
// moment the name is chosen, WebKit writes under a temporary name beside it, and only a complete
// download takes a final name: the held one, or the next free one when the held one is lost.
// Plain POSIX, no GTK: see quirks::kDownloadFiles.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "shell/result.hpp"

namespace shell::gtk {

// The longest file name, in bytes, that `dir` takes (NAME_MAX when the folder cannot tell).
std::size_t name_limit(const std::filesystem::path& dir);

// `name` cut to at most `limit` bytes: the stem loses whole UTF-8 characters from its end and
// the extension (from the last '.', not a leading one) stays, unless it alone leaves no room.
std::string fit_name(std::string_view name, std::size_t limit);

// Where the shell proposes to put a download that WebKit suggests `suggested` for: `dir` with
// that file name, shortened to leave room for a number such as " (999)" that a download hook
// adds to a taken name. Without a usable suggestion the path has no file name (the hook names
// the file then).
std::filesystem::path proposed_destination(const std::filesystem::path& dir,
                                           std::string_view suggested);

// The `n`th name tried after `name` is found taken, as the download hook numbers taken names:
// "rapor.pdf" gives "rapor (n).pdf" and "arsiv.tar.gz" "arsiv.tar (n).gz"; a name the hook
// numbered already, "rapor (3).pdf", goes on from "rapor (4).pdf" for n = 1. The stem loses
// whole characters where the number would not fit in `limit` bytes.
std::string numbered_name(std::string_view name, unsigned n, std::size_t limit);

// Moves the file `from` to `to` only when nothing is at `to` (EEXIST otherwise), also where the
// file system has no rename flags (NFS, FUSE): there through a hard link, else by looking first.
// Returns 0 or the errno.
int move_unless_taken(const std::filesystem::path& from, const std::filesystem::path& to);

class DownloadFiles {
 public:
  // Makes the placeholder at `wanted`, or at the next free numbered name when something is there
  // (a dangling link included: nothing is ever opened, followed or replaced), and an empty
  // temporary file of a fresh name in the same folder.
  static result<DownloadFiles> reserve(const std::filesystem::path& wanted);

  DownloadFiles(DownloadFiles&& other) noexcept;
  DownloadFiles& operator=(DownloadFiles&&) = delete;
  DownloadFiles(const DownloadFiles&) = delete;
  DownloadFiles& operator=(const DownloadFiles&) = delete;
  // Files still pending are discarded.
  ~DownloadFiles();

  const std::filesystem::path& destination() const { return destination_; }
  // Where the download's bytes go.
  const std::filesystem::path& temporary() const { return temporary_; }

  // Puts the complete temporary file in the placeholder's place. When something other than the
  // untouched placeholder is there now (the user's file, or nothing), that stays as it is and
  // the file takes the destination if free, else the next free numbered name; destination()
  // then names it. Fails only when the file cannot be moved at all.
  result<void> commit();
  // Removes the temporary file, what WebKit made from its name, and the placeholder if it is
  // still the shell's own; nothing else.
  void discard();

 private:
  DownloadFiles(std::filesystem::path destination, std::filesystem::path temporary, dev_t device,
                ino_t inode);
  bool is_placeholder(const std::filesystem::path& path) const;

  std::filesystem::path destination_;
  std::filesystem::path temporary_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  bool settled_ = false;
};

}  // namespace shell::gtk
