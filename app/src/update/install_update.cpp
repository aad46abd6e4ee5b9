#include "update/install_update.hpp"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "shell/updater/bundle_check.hpp"
#include "shell/updater/unpack.hpp"

namespace korvanta::update {
namespace {

namespace fs = std::filesystem;

constexpr const char* kStagingName = ".Korvanta-guncelleme";
constexpr const char* kBackupName = ".Korvanta-eski";

struct Places {
  fs::path bundle;
  fs::path contents;
  fs::path staging;
  fs::path backup;
};

std::optional<Places> places_for(const fs::path& path) {
  const auto bundle = shell::updater::bundle_folder(path);
  if (!bundle) return std::nullopt;
  const fs::path parent = bundle->parent_path();
  return Places{*bundle, *bundle / "Contents", parent / kStagingName, parent / kBackupName};
}

bool mend(const Places& at) {
  struct stat st {};
  if (lstat(at.contents.c_str(), &st) == 0 || errno != ENOENT) return false;
  if (!shell::updater::is_real_dir(at.backup) || !shell::updater::is_real_dir(at.backup / "MacOS"))
    return false;
  return ::rename(at.backup.c_str(), at.contents.c_str()) == 0;
}

void touch(const fs::path& bundle) {
  // Tells file managers and launchers the bundle changed; its outcome does not matter.
  std::string arg0 = "touch", arg1 = bundle.native();
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  pid_t pid = -1;
  if (posix_spawnp(&pid, "touch", nullptr, nullptr, argv, environ) != 0) return;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

bool mend_interrupted_install(const fs::path& bundle) {
  const auto at = places_for(bundle);
  return at && mend(*at);
}

shell::result<> install_update_into(const fs::path& bundle, std::span<const std::uint8_t> archive,
                                    std::string_view executable) {
  const auto found = places_for(bundle);
  if (!found) return shell::fail("üst klasör yok");
  const Places& at = *found;

  // Before the leftovers go: the backup may be the only whole Contents there is.
  mend(at);
  (void)shell::updater::remove_tree(at.staging);
  (void)shell::updater::remove_tree(at.backup);
  // The updater's own installer runs only when this one fails, so a run of it that was killed
  // would otherwise leave its folders, a whole bundle each, until it runs again.
  shell::updater::clear_replace_leftovers(at.bundle);

  std::error_code ec;
  fs::create_directories(at.staging, ec);
  if (ec) return shell::fail(ec.message());

  if (auto unpacked = shell::updater::unpack_tar_gz(archive, at.staging); !unpacked) {
    (void)shell::updater::remove_tree(at.staging);
    return std::unexpected(unpacked.error());
  }
  if (!shell::updater::is_runnable_contents(at.staging / "Contents", executable)) {
    (void)shell::updater::remove_tree(at.staging);
    return shell::fail("güncelleme paketi beklenen yapıda değil");
  }
  // Only Contents is swapped: an interruption leaves the old or the new one, never none.
  if (auto swapped = shell::updater::put_in_place(at.staging / "Contents", at.contents, at.backup);
      !swapped) {
    (void)shell::updater::remove_tree(at.staging);
    return swapped;
  }
  (void)shell::updater::remove_tree(at.staging);
  (void)shell::updater::remove_tree(at.backup);
  touch(at.bundle);
  return {};
}

shell::result<> install_update(std::span<const std::uint8_t> archive,
                               const std::optional<fs::path>& bundle, std::string_view executable) {
  if (!bundle) return shell::fail("uygulama paketi bulunamadı");
  return install_update_into(*bundle, archive, executable);
}

}  // namespace korvanta::update
