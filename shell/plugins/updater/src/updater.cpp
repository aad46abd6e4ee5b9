/*
 * Finds, downloads, verifies and installs application updates. check_for_release tries each
 * configured endpoint in order until one yields a usable manifest, then offers its release only if
 * the version is newer than the running one. download_release fetches the archive under a size
 * cap. replace_bundle unpacks the archive into a fresh folder beside the bundle, checks that the
 * result can run, and swaps it in. Updater::create validates the settings once, check wraps a
 * found release in an Update, and both of Update's entry points verify the signature before
 * handing bytes back or touching the bundle.
 */
#include "shell/updater/updater.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "shell/updater/bundle_check.hpp"
#include "shell/updater/endpoint.hpp"
#include "shell/updater/manifest.hpp"
#include "shell/updater/minisign.hpp"
#include "shell/updater/unpack.hpp"

namespace shell::updater {
namespace {

namespace fs = std::filesystem;

// An 8 MiB cap on a manifest body.
constexpr std::size_t kManifestLimit = 8u << 20;
// A 2 GiB cap on an archive; 2048 << 20 is 2^31, which would overflow a 32-bit int, hence the ull.
constexpr std::size_t kArchiveLimit = 2048ull << 20;

// The package name, "-updater/" and the current version, sent as the User-Agent of every request.
std::string user_agent(const Settings& s) {
  return s.package_name + "-updater/" + semver::to_string(s.current_version);
}

}  // namespace

// A transport error or an invalid manifest is remembered and the next endpoint tried; a 204 ends
// the search with no release; a body that is not JSON ends it with an error; the first valid
// manifest wins.
result<std::optional<Release>> check_for_release(Transport& transport, const Settings& settings) {
  std::optional<Error> remembered;
  std::optional<Manifest> manifest;
  for (const auto& endpoint : settings.endpoints) {
    // An endpoint that does not parse as an HTTPS URL ends the whole check, not just that attempt.
    auto url = parse_https_url(substitute_variables(endpoint, settings));
    if (!url) return std::unexpected(url.error());
    auto response = transport.get({*url, "application/json", user_agent(settings), kManifestLimit});
    if (!response) {
      remembered = response.error();
      continue;
    }
    if (response->status == 204) return std::nullopt;  // the server says: nothing for you
    // Other statuses are skipped without being remembered; if every endpoint answered like this,
    // the generic message below is returned.
    if (response->status < 200 || response->status > 299) continue;
    const std::string_view body(reinterpret_cast<const char*>(response->body.data()),
                                response->body.size());
    auto parsed = parse_manifest(body);
    if (!parsed) {
      if (parsed.error().kind == ManifestError::Kind::not_json) {
        return fail(parsed.error().message);
      }
      remembered = Error{parsed.error().message};
      continue;
    }
    // A later success discards errors from earlier endpoints.
    remembered.reset();
    manifest = std::move(*parsed);
    break;
  }
  if (remembered) return std::unexpected(*remembered);
  if (!manifest) return fail("Could not fetch a valid release JSON from the remote");

  // Only a strictly newer version is offered; an equal or older one means no update.
  if (semver::compare(manifest->version, settings.current_version) <= 0) return std::nullopt;

  PlatformRelease entry;
  // Passes two candidate keys, the one with the bundle type first: target "linux", arch "x86_64"
  // and bundle "deb" give "linux-x86_64-deb", then "linux-x86_64".
  if (manifest->platforms) {
    const std::string base = settings.target + '-' + settings.arch;
    auto picked = pick_platform(*manifest->platforms, {base + '-' + settings.bundle_type, base});
    if (!picked) return std::unexpected(picked.error());
    entry = std::move(*picked);
  } else {
    entry = std::move(*manifest->single);
  }
  return Release{semver::to_string(manifest->version), std::move(entry.url),
                 std::move(entry.signature)};
}

std::string download_status_message(long status) {
  return "Download request failed with status: " + status_text(status);
}

// Non-2xx statuses become an error wrapped in backticks, for example "`Download request failed
// with status: 404 Not Found`".
result<std::vector<std::uint8_t>> download_release(Transport& transport, const Settings& settings,
                                                   const Release& release) {
  auto url = parse_https_url(release.url);
  if (!url) return std::unexpected(url.error());
  auto response =
      transport.get({*url, "application/octet-stream", user_agent(settings), kArchiveLimit});
  if (!response) return std::unexpected(response.error());
  if (response->status < 200 || response->status > 299) {
    return fail('`' + download_status_message(response->status) + '`');
  }
  return std::move(response->body);
}

std::string not_runnable_message(std::string_view executable) {
  return "the update archive holds no runnable bundle (" + runnable_contents_files(executable) +
         ")";
}

result<> replace_bundle(const fs::path& bundle_in, std::span<const std::uint8_t> archive,
                        std::string_view executable) {
  const auto folder = bundle_folder(bundle_in);
  if (!folder) return fail("the bundle has no parent folder");
  const fs::path& bundle = *folder;
  // Before looking at the bundle: a run killed between its two renames left it in the old
  // folder.
  clear_replace_leftovers(bundle);
  // lstat, not stat: a symlink at the bundle's place is refused as not a folder, and st's mode is
  // reused below for the new bundle's permissions.
  struct stat st {};
  if (lstat(bundle.c_str(), &st) != 0) return fail_errno(errno);
  if (!S_ISDIR(st.st_mode)) return fail("the bundle is not a folder");
  const ReplaceFolders at = replace_folders(bundle);

  // mkdir fails if the fresh folder already exists, so the leftover cleanup above must come first.
  if (mkdir(at.fresh.c_str(), 0700) != 0) return fail_errno(errno);
  // Every failure after this point removes the partly filled fresh folder; a failed removal is
  // ignored so the original error is reported.
  auto give_up = [&](std::unexpected<Error> failure) -> result<> {
    (void)remove_tree(at.fresh);
    return failure;
  };
  if (auto unpacked = unpack_tar_gz(archive, at.fresh); !unpacked) {
    return give_up(std::unexpected(unpacked.error()));
  }
  // The whole bundle is swapped: one that cannot start would end the program for good, with
  // nothing left to update it again.
  if (!is_runnable_contents(at.fresh / "Contents", executable)) {
    return give_up(fail(not_runnable_message(executable)));
  }
  // 0700 would otherwise become the bundle's.
  if (chmod(at.fresh.c_str(), st.st_mode & 07777) != 0) return give_up(fail_errno(errno));
  if (auto placed = put_in_place(at.fresh, bundle, at.old); !placed) {
    return give_up(std::unexpected(placed.error()));
  }
  (void)remove_tree(at.fresh);
  (void)remove_tree(at.old);
  // Failures removing the leftover folders are ignored: by now the new bundle is already in place.
  return {};
}

// Callers never receive bytes whose signature failed.
result<std::vector<std::uint8_t>> Update::download() const {
  auto bytes = download_release(*transport_, settings_, release_);
  if (!bytes) return std::unexpected(bytes.error());
  if (auto ok = verify(*bytes); !ok) return std::unexpected(ok.error());
  return bytes;
}

// Checks the archive against the configured public key and the release's signature, with the
// release version passed along.
result<> Update::verify(std::span<const std::uint8_t> archive) const {
  return verify_update(settings_.pubkey, release_.signature, archive, release_.version);
}

// Verifies again, since the archive handed in need not come from download.
result<> Update::install_with_updater(std::span<const std::uint8_t> archive, const fs::path& bundle,
                                      std::string_view executable) const {
  if (auto ok = verify(archive); !ok) return ok;
  return replace_bundle(bundle, archive, executable);
}

// The endpoint checks match those of check_for_release, so a bad endpoint shows up when the
// updater is created rather than on the first check.
result<Updater> Updater::create(Settings settings, std::shared_ptr<Transport> transport) {
  if (settings.endpoints.empty()) {
    return fail("Updater does not have any endpoints set.");
  }
  if (!transport) return fail("the updater needs an HTTP transport");
  for (const auto& endpoint : settings.endpoints) {
    if (auto url = parse_https_url(substitute_variables(endpoint, settings)); !url) {
      return fail("invalid updater endpoint: " + url.error().message);
    }
  }
  return Updater(std::move(settings), std::move(transport));
}

// The result is an error, an empty optional when there is no newer release, or an Update sharing
// this updater's settings and transport.
result<std::optional<Update>> Updater::check() const {
  auto release = check_for_release(*transport_, settings_);
  if (!release) return std::unexpected(release.error());
  if (!*release) return std::optional<Update>{};
  return std::optional<Update>(Update(std::move(**release), settings_, transport_));
}

}  // namespace shell::updater
