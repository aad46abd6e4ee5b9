// Helpers shared by the updater and installer tests.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace test {

namespace fs = std::filesystem;

// A folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const fs::path& p) const { return path_ / p; }

 private:
  fs::path path_;
};

std::string read_file(const fs::path& p);
void write_file(const fs::path& p, const std::string& data, mode_t mode = 0644);
std::vector<std::uint8_t> bytes_of(const std::string& s);

// Every file and symlink below `root`, by relative path: file contents, or "-> target".
std::map<std::string, std::string> tree(const fs::path& root);

struct Entry {
  enum class Type { file, dir, symlink, hardlink, fifo };
  std::string path;
  Type type = Type::file;
  std::string data;  // file contents
  std::string link;  // symlink target or hard-link source
  mode_t mode = 0644;
  std::time_t mtime = 1600000000;
};
Entry file(std::string path, std::string data, mode_t mode = 0644);
Entry dir(std::string path, mode_t mode = 0755);
Entry symlink(std::string path, std::string target);

// A bundle whose program is "korvanta", as the release tooling packs it, every entry under
// `top`.
std::vector<Entry> release_bundle(const std::string& top = "Korvanta.app/");

// Archives of the shapes that a slightly wrong packing command makes, none of which holds a
// bundle that can start "korvanta": no installer may put any of them in place.
struct Shape {
  std::string name;
  std::vector<Entry> entries;
};
std::vector<Shape> unrunnable_bundles();

enum class Format { pax, ustar, gnu };
// A tar archive (gzip-compressed unless `gzip` is false), made with libarchive's writer.
std::vector<std::uint8_t> make_tar(const std::vector<Entry>& entries, Format format = Format::pax,
                                   bool gzip = true);

// Runs argv[0] (searched on PATH) and returns its exit status, or nullopt when it did not
// exit normally.
std::optional<int> run(const std::vector<std::string>& argv);

}  // namespace test

namespace test {
// `data` gzip-compressed, with no tar inside.
std::vector<std::uint8_t> make_gzip(const std::string& data);
}  // namespace test
