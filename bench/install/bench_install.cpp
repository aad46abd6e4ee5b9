// Times install_update_into() on a generated ~100 MB update archive against `tar -xzf` of the
// same file, and reports each one's peak resident memory.
//
// Usage: korvanta_bench_install [WORK_DIR] [RUNS]
// WORK_DIR (default: a new folder under /tmp) must be on the file system to measure.
#include <archive.h>
#include <archive_entry.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "update/install_update.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kRandomFiles = 200, kRandomSize = 256 << 10;  // 50 MiB incompressible
constexpr std::size_t kTextFiles = 100, kTextSize = 512 << 10;      // 50 MiB compressible

la_ssize_t append(archive*, void* user, const void* buf, size_t n) {
  static_cast<std::ofstream*>(user)->write(static_cast<const char*>(buf),
                                           static_cast<std::streamsize>(n));
  return static_cast<la_ssize_t>(n);
}

void add_file(archive* a, const std::string& path, const std::string& data, int mode) {
  archive_entry* e = archive_entry_new();
  archive_entry_set_pathname(e, path.c_str());
  archive_entry_set_filetype(e, AE_IFREG);
  archive_entry_set_perm(e, mode);
  archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
  archive_entry_set_mtime(e, 1700000000, 0);
  archive_write_header(a, e);
  archive_write_data(a, data.data(), data.size());
  archive_entry_free(e);
}

void make_archive(const fs::path& out_path) {
  std::ofstream out(out_path, std::ios::binary);
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open(a, &out, nullptr, append, nullptr);
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  std::string data;
  add_file(a, "Korvanta.app/Contents/MacOS/korvanta", std::string(4 << 20, '\x7f'), 0755);
  add_file(a, "Korvanta.app/Contents/Info.plist", "<plist></plist>", 0644);
  for (std::size_t i = 0; i < kRandomFiles; ++i) {
    data.resize(kRandomSize);
    for (std::size_t j = 0; j + 8 <= data.size(); j += 8) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      std::memcpy(&data[j], &x, 8);
    }
    add_file(a, "Korvanta.app/Contents/Resources/blob/" + std::to_string(i) + ".bin", data, 0644);
  }
  for (std::size_t i = 0; i < kTextFiles; ++i) {
    data.clear();
    for (std::size_t line = 0; data.size() < kTextSize; ++line) {
      data += "msgid \"panel.label." + std::to_string(i) + "." + std::to_string(line) +
              "\"\nmsgstr \"Korvanta panel metni " + std::to_string(line * 7 % 1000) + "\"\n";
    }
    data.resize(kTextSize);
    add_file(a, "Korvanta.app/Contents/Resources/text/" + std::to_string(i) + ".po", data, 0644);
  }
  archive_write_close(a);
  archive_write_free(a);
}

struct Measure {
  double seconds;
  long max_rss_kib;
};

void make_bundle(const fs::path& bundle) {
  fs::remove_all(bundle);
  fs::create_directories(bundle / "Contents/MacOS");
  std::ofstream(bundle / "Contents/MacOS/korvanta") << "old";
}

// In a child process, so that its peak memory is its own. Reading the archive into memory
// (where the app has it after the download) is not timed; with `install` false that is all
// the child does, which gives the memory baseline.
Measure in_child(const fs::path& archive_path, const fs::path& bundle, bool install) {
  int fds[2];
  if (pipe(fds) != 0) std::exit(1);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::ifstream in(archive_path, std::ios::binary);
    std::vector<std::uint8_t> bytes(fs::file_size(archive_path));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    const auto start = Clock::now();
    bool ok = true;
    if (install) ok = korvanta::update::install_update_into(bundle, bytes, "korvanta").has_value();
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    (void)!write(fds[1], &s, sizeof s);
    _exit(ok ? 0 : 1);
  }
  close(fds[1]);
  double s = 0;
  (void)!read(fds[0], &s, sizeof s);
  close(fds[0]);
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "installation failed\n");
    std::exit(1);
  }
  return {s, ru.ru_maxrss};
}

Measure tar_extract(const fs::path& archive_path, const fs::path& dest) {
  fs::remove_all(dest);
  fs::create_directories(dest);
  std::string a0 = "tar", a1 = "-xzf", a2 = archive_path.string(), a3 = "-C", a4 = dest.string();
  char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), a4.data(), nullptr};
  const auto start = Clock::now();
  pid_t pid = -1;
  if (posix_spawnp(&pid, "tar", nullptr, nullptr, argv, environ) != 0) std::exit(1);
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  const double s = std::chrono::duration<double>(Clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::exit(1);
  return {s, ru.ru_maxrss};
}

struct Totals {
  std::size_t files = 0;
  std::uintmax_t bytes = 0;
};

Totals totals(const fs::path& root) {
  Totals t;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) ++t.files, t.bytes += e.file_size();
  }
  return t;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  fs::path work;
  if (argc > 1) {
    work = argv[1];
    fs::create_directories(work);
  } else {
    std::string pattern = "/tmp/korvanta-bench-XXXXXX";
    if (!mkdtemp(pattern.data())) return 1;
    work = pattern;
  }
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const fs::path archive = work / "update.tar.gz", bundle = work / "apps/Korvanta.app";

  std::printf("generating the archive…\n");
  make_archive(archive);
  const auto compressed = fs::file_size(archive);
  const std::size_t unpacked = (4u << 20) + kRandomFiles * kRandomSize + kTextFiles * kTextSize;
  std::printf("archive: %.1f MiB compressed, %.1f MiB unpacked, %zu files\n",
              compressed / 1048576.0, unpacked / 1048576.0, kRandomFiles + kTextFiles + 2);

  const Measure baseline = in_child(archive, bundle, false);
  std::vector<double> install_s, tar_s;
  long install_rss = 0, tar_rss = 0;
  for (int i = 0; i < runs; ++i) {
    make_bundle(bundle);
    const Measure m = in_child(archive, bundle, true);
    install_s.push_back(m.seconds);
    install_rss = std::max(install_rss, m.max_rss_kib);
    const Measure t = tar_extract(archive, work / "tar-out");
    tar_s.push_back(t.seconds);
    tar_rss = std::max(tar_rss, t.max_rss_kib);
  }
  // Both must have produced the same files for the times to compare.
  const Totals a = totals(bundle / "Contents"), b = totals(work / "tar-out/Korvanta.app/Contents");
  if (a.files != b.files || a.bytes != b.bytes || a.files != kRandomFiles + kTextFiles + 2) {
    std::fprintf(stderr, "outputs differ: %zu files/%ju bytes vs %zu files/%ju bytes\n", a.files,
                 a.bytes, b.files, b.bytes);
    return 1;
  }
  const double mi = median(install_s), mt = median(tar_s);
  std::printf("runs: %d (medians)\n", runs);
  std::printf(
      "install_update_into: %.3f s, peak RSS %.1f MiB (%.1f MiB of it the archive "
      "bytes and process before installing)\n",
      mi, install_rss / 1024.0, baseline.max_rss_kib / 1024.0);
  std::printf("tar -xzf:            %.3f s, peak RSS %.1f MiB\n", mt, tar_rss / 1024.0);
  std::printf("ratio install/tar:   %.2f\n", mi / mt);
  if (argc <= 1) fs::remove_all(work);
  return 0;
}
