#include "shell/updater/unpack.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>
#include <vector>

namespace shell::updater {
namespace {

struct ReadCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteCloser {
  void operator()(archive* a) const { archive_write_free(a); }
};

std::string archive_text(archive* a, std::string_view fallback) {
  const char* s = a ? archive_error_string(a) : nullptr;
  return s && *s ? std::string(s) : std::string(fallback);
}

// Security refusals come back as warnings with the text on the writer; report whichever
// side has something to say.
std::string extract_error(archive* reader, archive* writer) {
  if (const char* s = archive_error_string(writer); s && *s) return s;
  return archive_text(reader, "could not extract archive entry");
}

}  // namespace

std::optional<std::filesystem::path> strip_first_component(std::string_view entry_path) {
  const std::filesystem::path p{std::string(entry_path)};
  std::filesystem::path rest;
  bool first = true;
  for (const auto& piece : p) {
    const std::string& s = piece.native();
    if (s == "..") return std::nullopt;
    if (first) {
      first = false;
      continue;
    }
    if (s.empty() || s == ".") continue;
    rest /= piece;
  }
  if (rest.empty()) return std::nullopt;
  return rest;
}

result<> unpack_tar_gz(std::span<const std::uint8_t> bytes, const std::filesystem::path& dest) {
  // libarchive's symlink guard checks every component of the absolute destination, so the
  // folder itself must be reached without symlinks.
  std::error_code ec;
  const std::filesystem::path root = std::filesystem::canonical(dest, ec);
  if (ec) return fail(ec.message());

  std::unique_ptr<archive, ReadCloser> reader(archive_read_new());
  std::unique_ptr<archive, WriteCloser> writer(archive_write_disk_new());
  if (!reader || !writer) return fail("out of memory");
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    return fail(archive_text(reader.get(), "could not open archive"));
  }
  if (archive_filter_code(reader.get(), 0) != ARCHIVE_FILTER_GZIP) {
    return fail("invalid gzip header");
  }

  // NOABSOLUTEPATHS is left out on purpose: destinations are absolute by construction, and
  // the archive's own leading "/" never survives strip_first_component().
  constexpr int kBase =
      ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS;

  while (true) {
    archive_entry* entry = nullptr;
    const int rc = archive_read_next_header(reader.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc < ARCHIVE_WARN || entry == nullptr) {
      return fail(archive_text(reader.get(), "could not read archive entry"));
    }
    const char* name = archive_entry_pathname(entry);
    std::optional<std::filesystem::path> rest;
    if (name) rest = strip_first_component(name);
    const auto type = archive_entry_filetype(entry);
    const bool supported = type == AE_IFREG || type == AE_IFDIR || type == AE_IFLNK;
    // Hard links would need their target rewritten and checked like a path of its own; app
    // bundles do not need them, and devices or pipes have no place in one.
    if (!rest || !supported || archive_entry_hardlink(entry) != nullptr) {
      if (archive_read_data_skip(reader.get()) < ARCHIVE_WARN) {
        return fail(archive_text(reader.get(), "could not read archive entry"));
      }
      continue;
    }
    const std::filesystem::path target = root / *rest;
    archive_entry_set_pathname(entry, target.c_str());
    // Folder times would be disturbed by every later entry anyway.
    const int options = kBase | (type == AE_IFDIR ? 0 : ARCHIVE_EXTRACT_TIME);
    archive_write_disk_set_options(writer.get(), options);
    // libarchive makes missing parent folders itself, after its symlink check; making them
    // here first would follow a symlink planted by an earlier entry.
    if (archive_read_extract2(reader.get(), entry, writer.get()) != ARCHIVE_OK) {
      return fail(extract_error(reader.get(), writer.get()));
    }
  }
  if (archive_write_close(writer.get()) != ARCHIVE_OK) {
    return fail(archive_text(writer.get(), "could not finish extraction"));
  }
  return {};
}

namespace {

int open_dir_at(int parent, const char* name) {
  const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = openat(parent, name, flags);
  if (fd < 0 && errno == EACCES) {
    struct stat st {};
    if (fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
        fchmodat(parent, name, (st.st_mode & 07777) | S_IRWXU, 0) == 0) {
      fd = openat(parent, name, flags);
    }
  }
  if (fd >= 0) {
    // Removing entries needs write and search permission on the folder.
    struct stat st {};
    if (fstat(fd, &st) == 0 && (st.st_mode & S_IRWXU) != S_IRWXU) {
      (void)fchmod(fd, (st.st_mode & 07777) | S_IRWXU);
    }
  }
  return fd;
}

struct Level {
  DIR* dir;
  std::string name;  // in the parent level
};

}  // namespace

result<> remove_tree(const std::filesystem::path& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return fail_errno(errno);
  }
  if (!S_ISDIR(st.st_mode)) {
    if (unlink(path.c_str()) != 0) return fail_errno(errno);
    return {};
  }

  int first_error = 0;
  auto note = [&](int err) {
    if (first_error == 0) first_error = err;
  };

  // An explicit stack: a hostile tree's depth must not be able to exhaust the call stack.
  std::vector<Level> stack;
  const int root_fd = open_dir_at(AT_FDCWD, path.c_str());
  if (root_fd < 0) return fail_errno(errno);
  DIR* root_dir = fdopendir(root_fd);
  if (!root_dir) {
    const int err = errno;
    close(root_fd);
    return fail_errno(err);
  }
  stack.push_back({root_dir, {}});

  while (!stack.empty()) {
    Level& top = stack.back();
    const int fd = dirfd(top.dir);
    errno = 0;
    const dirent* ent = readdir(top.dir);
    if (ent == nullptr) {
      if (errno != 0) note(errno);
      const std::string name = std::move(top.name);
      closedir(top.dir);
      stack.pop_back();
      if (!stack.empty()) {
        if (unlinkat(dirfd(stack.back().dir), name.c_str(), AT_REMOVEDIR) != 0) note(errno);
      }
      continue;
    }
    const std::string_view n = ent->d_name;
    if (n == "." || n == "..") continue;
    struct stat child {};
    if (fstatat(fd, ent->d_name, &child, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) note(errno);
      continue;
    }
    if (!S_ISDIR(child.st_mode)) {
      if (unlinkat(fd, ent->d_name, 0) != 0 && errno != ENOENT) note(errno);
      continue;
    }
    const int child_fd = open_dir_at(fd, ent->d_name);
    if (child_fd < 0) {
      note(errno);
      continue;
    }
    DIR* child_dir = fdopendir(child_fd);
    if (!child_dir) {
      note(errno);
      close(child_fd);
      continue;
    }
    stack.push_back({child_dir, std::string(n)});
  }
  if (rmdir(path.c_str()) != 0) note(errno);
  if (first_error != 0) return fail_errno(first_error);
  return {};
}

}  // namespace shell::updater
