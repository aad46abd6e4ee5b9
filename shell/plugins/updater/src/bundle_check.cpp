/*
 * Inspects and swaps application bundle folders on disk. is_runnable_contents checks that an
 * unpacked Contents folder holds the files the program needs to start, using lstat so that no link
 * is followed. bundle_of_executable and running_bundle find the bundle the running process lives
 * in. replace_folders names the staging and aside folders beside a bundle, and put_in_place swaps
 * the fresh folder into the target. clear_replace_leftovers puts an aside bundle back when the
 * target is gone, then deletes both helper folders.
 */
#include "shell/updater/bundle_check.hpp"

#include <fcntl.h>  // AT_FDCWD
#include <stdio.h>  // renameat2
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "shell/updater/unpack.hpp"

namespace shell::updater {

namespace fs = std::filesystem;

namespace {

// lstat does not follow links, so a symlink to a file is rejected rather than reported as a
// regular file; st keeps the mode for the caller to inspect.
bool is_regular(const fs::path& p, struct stat& st) {
  return lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

bool is_real_dir(const fs::path& p) {
  struct stat st {};
  return lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The executable must be one plain path component; a slash, "." or ".." could name something
// outside Contents/MacOS.
bool is_runnable_contents(const fs::path& contents, std::string_view executable) {
  if (executable.empty() || executable == "." || executable == ".." ||
      executable.find('/') != std::string_view::npos) {
    return false;
  }
  // Through real folders only: a Contents or MacOS link could point anywhere, or nowhere
  // once the staging folder is gone.
  if (!is_real_dir(contents) || !is_real_dir(contents / "MacOS")) return false;
  struct stat st {};
  if (!is_regular(contents / "Info.plist", st)) return false;
  // The program loads its GTK backend from its own folder and cannot start without it.
  if (!is_regular(contents / "MacOS" / SHELL_GTK_MODULE, st)) return false;
  // This is the last lstat, so st now holds the executable's mode, and only the owner execute bit
  // is tested.
  if (!is_regular(contents / "MacOS" / fs::path(std::string(executable)), st)) return false;
  return (st.st_mode & S_IXUSR) != 0;
}

std::string runnable_contents_files(std::string_view executable) {
  return "Contents/Info.plist, the executable Contents/MacOS/" + std::string(executable) +
         " and the GTK backend Contents/MacOS/" SHELL_GTK_MODULE;
}

// A trailing slash is dropped first: "/a/B.app/" has an empty filename, so it becomes "/a/B.app".
// A path with no relative part, such as "/" or "", gives nullopt.
std::optional<fs::path> bundle_folder(fs::path path) {
  if (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
  if (!path.has_relative_path()) return std::nullopt;
  return path;
}

// RENAME_EXCHANGE swaps both names in one step, which leaves the old bundle at `fresh`. If the
// exchange fails, target moves to aside and then fresh moves to target. If that second rename
// fails, aside is moved back so that target exists again, and the errno of the failed rename is
// returned.
result<> put_in_place(const fs::path& fresh, const fs::path& target, const fs::path& aside) {
  if (renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) return {};
  if (::rename(target.c_str(), aside.c_str()) != 0) return fail_errno(errno);
  if (::rename(fresh.c_str(), target.c_str()) != 0) {
    const int err = errno;
    (void)::rename(aside.c_str(), target.c_str());
    return fail_errno(err);
  }
  return {};
}

// Resolves links and then climbs three levels, so "/x/A.app/Contents/MacOS/prog" gives "/x/A.app".
// The check in the loop stops at the root instead of taking its parent.
std::optional<fs::path> bundle_of_executable(const fs::path& exe) {
  std::error_code ec;
  auto path = fs::canonical(exe, ec);
  if (ec) return std::nullopt;
  for (int i = 0; i < 3; ++i) {
    if (!path.has_relative_path()) return std::nullopt;  // already at the root
    path = path.parent_path();
  }
  if (path.extension() != ".app") return std::nullopt;
  if (!fs::is_directory(path / "Contents", ec)) return std::nullopt;
  return path;
}

std::optional<fs::path> running_bundle() {
  return bundle_of_executable("/proc/self/exe");
}

// Returns an empty string when /proc/self/exe cannot be resolved.
std::string running_executable_name() {
  std::error_code ec;
  const fs::path exe = fs::canonical("/proc/self/exe", ec);
  if (ec) return {};
  return exe.filename().string();
}

// "/apps/A.app" gives "/apps/.A.app.update" and "/apps/.A.app.old". A bare "A.app" uses "." as its
// parent, so both helper folders sit in the current folder.
ReplaceFolders replace_folders(const fs::path& bundle) {
  const fs::path parent = bundle.parent_path().empty() ? fs::path(".") : bundle.parent_path();
  const std::string name = bundle.filename().string();
  return {parent / ('.' + name + ".update"), parent / ('.' + name + ".old")};
}

void clear_replace_leftovers(const fs::path& bundle) {
  const ReplaceFolders at = replace_folders(bundle);
  struct stat st {};
  // The aside folder is renamed back only when the bundle itself is missing (ENOENT) and the aside
  // folder has a real Contents/MacOS. That is the state put_in_place leaves if it stops between
  // its two renames. Errors here are ignored, and both helper folders are removed in every case.
  if (lstat(bundle.c_str(), &st) != 0 && errno == ENOENT && is_real_dir(at.old / "Contents") &&
      is_real_dir(at.old / "Contents" / "MacOS")) {
    (void)std::rename(at.old.c_str(), bundle.c_str());
  }
  (void)remove_tree(at.fresh);
  (void)remove_tree(at.old);
}

}  // namespace shell::updater
