/*
 * Helpers shared by the updater tests. They provide a self-removing temporary folder, whole-file
 * reads and writes, and a snapshot of a folder as a path-to-content map. make_tar builds tar
 * archives in memory from Entry lists. A catalogue lists bundle shapes the installer must refuse,
 * and run starts an external program and returns its exit code. make_tar and make_gzip write
 * through detail::append into a byte vector, so no archive touches the disk. unrunnable_bundles
 * derives most refused shapes from release_bundle by dropping or swapping one entry or changing
 * the top folder.
 */
#include "support.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "shell/updater/unpack.hpp"

namespace test {

// mkdtemp replaces the XXXXXX in place, creates the folder and leaves its name in pattern. A
// failure throws, so a test never runs without its folder.
TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "korvanta-test-XXXXXX").native();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

// The result is ignored, so a failed removal cannot throw from a destructor.
TempDir::~TempDir() {
  (void)shell::updater::remove_tree(path_);
}

std::string read_file(const fs::path& p) {
  // Binary mode keeps bytes unchanged, so archives and signature files compare exactly.
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, const std::string& data, mode_t mode) {
  fs::create_directories(p.parent_path());
  // The temporary stream is closed at the end of this statement, before the permissions change, so
  // a read-only mode such as 0444 cannot block the write.
  std::ofstream(p, std::ios::binary | std::ios::trunc) << data;
  fs::permissions(p, static_cast<fs::perms>(mode));
}

std::vector<std::uint8_t> bytes_of(const std::string& s) {
  return {s.begin(), s.end()};
}

std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  // Walk errors end the loop quietly, so a missing root gives an empty map.
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    const auto rel = it->path().lexically_relative(root).string();
    // Symlinks are checked first and recorded as "-> target", because is_regular_file would follow
    // the link. Folders get no entry at all.
    if (it->is_symlink()) {
      out[rel] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_regular_file()) {
      out[rel] = read_file(it->path());
    }
  }
  return out;
}

Entry file(std::string path, std::string data, mode_t mode) {
  // Fields in order: path, type, data, link target, mode.
  return {std::move(path), Entry::Type::file, std::move(data), {}, mode};
}
Entry dir(std::string path, mode_t mode) {
  return {std::move(path), Entry::Type::dir, {}, {}, mode};
}
Entry symlink(std::string path, std::string target) {
  return {std::move(path), Entry::Type::symlink, {}, std::move(target), 0777};
}

// top is prefixed as it stands, so it must end in '/'. With "" the first entry is dir(""), which
// the "no top folder" shape removes.
std::vector<Entry> release_bundle(const std::string& top) {
  return {dir(top),
          dir(top + "Contents/"),
          file(top + "Contents/Info.plist", "<plist>2.6.0</plist>"),
          dir(top + "Contents/MacOS/"),
          file(top + "Contents/MacOS/korvanta", "#!/bin/sh\n", 0755),
          file(top + "Contents/MacOS/libkorvanta-gtk.so",
               "\x7f"
               "ELF",
               0644),
          file(top + "Contents/Resources/surum", "2.6.0")};
}

std::vector<Shape> unrunnable_bundles() {
  const auto without = [](const std::string& path) {
    auto entries = release_bundle();
    std::erase_if(entries, [&](const Entry& e) { return e.path == path; });
    return entries;
  };
  // Replaces one path with another entry, which is added at the end of the list.
  const auto replacing = [&](const std::string& path, Entry by) {
    auto entries = without(path);
    entries.push_back(std::move(by));
    return entries;
  };
  return {
      {"./ before the top folder (tar -czf x.tgz ./Korvanta.app)",
       release_bundle("./Korvanta.app/")},
      {"/ before the top folder", release_bundle("/Korvanta.app/")},
      {"no top folder",
       [] {
         auto entries = release_bundle("");
         entries.erase(entries.begin());  // the top folder's own entry, "" here
         return entries;
       }()},
      {"only a README", {dir("Korvanta.app/"), file("Korvanta.app/README.txt", "read me")}},
      {"Contents/MacOS a file",
       {file("Korvanta.app/Contents/Info.plist", "<plist/>"),
        file("Korvanta.app/Contents/MacOS", "#!/bin/sh\n", 0755)}},
      {"executable without execute bits",
       replacing("Korvanta.app/Contents/MacOS/korvanta",
                 file("Korvanta.app/Contents/MacOS/korvanta", "#!/bin/sh\n", 0644))},
      {"executable only executable by others",
       replacing("Korvanta.app/Contents/MacOS/korvanta",
                 file("Korvanta.app/Contents/MacOS/korvanta", "#!/bin/sh\n", 0655))},
      {"executable under another name",
       replacing("Korvanta.app/Contents/MacOS/korvanta",
                 file("Korvanta.app/Contents/MacOS/korvanta-2.6", "#!/bin/sh\n", 0755))},
      {"executable a folder", replacing("Korvanta.app/Contents/MacOS/korvanta",
                                        dir("Korvanta.app/Contents/MacOS/korvanta/"))},
      {"executable a symlink",
       replacing("Korvanta.app/Contents/MacOS/korvanta",
                 symlink("Korvanta.app/Contents/MacOS/korvanta", "/bin/sh"))},
      {"no GTK backend module", without("Korvanta.app/Contents/MacOS/libkorvanta-gtk.so")},
      {"GTK backend module a symlink",
       replacing("Korvanta.app/Contents/MacOS/libkorvanta-gtk.so",
                 symlink("Korvanta.app/Contents/MacOS/libkorvanta-gtk.so", "/lib/libc.so.6"))},
      {"no Info.plist", without("Korvanta.app/Contents/Info.plist")},
      {"Info.plist a folder",
       replacing("Korvanta.app/Contents/Info.plist", dir("Korvanta.app/Contents/Info.plist/"))},
  };
}

namespace detail {
// libarchive write callback: user is the output vector passed to archive_write_open. Returning n
// tells libarchive that all bytes were taken.
la_ssize_t append(archive*, void* user, const void* buf, size_t n) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(user);
  const auto* p = static_cast<const std::uint8_t*>(buf);
  out->insert(out->end(), p, p + n);
  return static_cast<la_ssize_t>(n);
}
}  // namespace detail

std::vector<std::uint8_t> make_tar(const std::vector<Entry>& entries, Format format, bool gzip) {
  std::vector<std::uint8_t> out;
  archive* a = archive_write_new();
  // The filter and format must be chosen before archive_write_open.
  if (gzip) archive_write_add_filter_gzip(a);
  switch (format) {
    case Format::pax:
      archive_write_set_format_pax_restricted(a);
      break;
    case Format::ustar:
      archive_write_set_format_ustar(a);
      break;
    case Format::gnu:
      archive_write_set_format_gnutar(a);
      break;
  }
  archive_write_open(a, &out, nullptr, detail::append, nullptr);
  for (const auto& e : entries) {
    archive_entry* ae = archive_entry_new();
    archive_entry_set_pathname(ae, e.path.c_str());
    archive_entry_set_mtime(ae, e.mtime, 0);
    switch (e.type) {
      case Entry::Type::file:
        archive_entry_set_filetype(ae, AE_IFREG);
        archive_entry_set_size(ae, static_cast<la_int64_t>(e.data.size()));
        break;
      case Entry::Type::dir:
        archive_entry_set_filetype(ae, AE_IFDIR);
        break;
      case Entry::Type::symlink:
        archive_entry_set_filetype(ae, AE_IFLNK);
        archive_entry_set_symlink(ae, e.link.c_str());
        break;
      // Hard links are written as regular entries that carry a link target and no data.
      case Entry::Type::hardlink:
        archive_entry_set_filetype(ae, AE_IFREG);
        archive_entry_set_hardlink(ae, e.link.c_str());
        break;
      case Entry::Type::fifo:
        archive_entry_set_filetype(ae, AE_IFIFO);
        break;
    }
    archive_entry_set_perm(ae, e.mode);
    // A header libarchive cannot write throws with its own message, so a test cannot silently get
    // a short archive.
    if (archive_write_header(a, ae) != ARCHIVE_OK) {
      throw std::runtime_error(std::string("archive_write_header: ") + archive_error_string(a));
    }
    if (e.type == Entry::Type::file && !e.data.empty()) {
      archive_write_data(a, e.data.data(), e.data.size());
    }
    archive_entry_free(ae);
  }
  // Closing flushes the last block and the gzip trailer into out before it is returned.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

std::optional<int> run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  // The copy gives writable char* pointers for posix_spawnp, which also searches PATH for args[0].
  // The list ends with the required null.
  std::vector<std::string> copy = argv;
  for (auto& a : copy) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // stdin and stdout go to /dev/null, so the tool cannot wait for input or clutter the test
  // output; stderr is kept.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // nullopt means the program could not be started; after a normal exit the code is returned, even
  // if non-zero.
  if (rc != 0) return std::nullopt;
  int status = 0;
  // waitpid is retried until it reports the child, so an interrupted wait does not leave the
  // status unread.
  while (waitpid(pid, &status, 0) < 0) {
  }
  // A child that did not exit normally, such as one killed by a signal, also gives nullopt.
  if (!WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

}  // namespace test

namespace test {
// The raw format writes data as one gzip stream with no tar header. The entry is still needed
// because libarchive takes a header before data.
std::vector<std::uint8_t> make_gzip(const std::string& data) {
  std::vector<std::uint8_t> out;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_raw(a);
  archive_write_open(a, &out, nullptr, detail::append, nullptr);
  archive_entry* ae = archive_entry_new();
  archive_entry_set_filetype(ae, AE_IFREG);
  archive_write_header(a, ae);
  archive_write_data(a, data.data(), data.size());
  archive_entry_free(ae);
  archive_write_close(a);
  archive_write_free(a);
  return out;
}
}  // namespace test
