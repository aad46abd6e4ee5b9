// Checking for, downloading and verifying a newer release.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.hpp"
#include "shell/updater/settings.hpp"
#include "shell/updater/transport.hpp"

namespace shell::updater {

struct Release {
  std::string version;  // re-serialised, without a leading "v"
  std::string url;
  std::string signature;  // base64 of a minisign signature file
};

// Asks the endpoints in order and returns the release to install, if any is newer than
// settings.current_version.
result<std::optional<Release>> check_for_release(Transport& transport, const Settings& settings);

// "Download request failed with status: 404 Not Found"
std::string download_status_message(long status);

// GETs the release archive into memory; no signature check.
result<std::vector<std::uint8_t>> download_release(Transport& transport, const Settings& settings,
                                                   const Release& release);

// Unpacks `archive` (a tar.gz with the bundle as its top folder) beside `bundle` and, when
// what it unpacked is a bundle that can start `executable` (is_runnable_contents()), swaps the
// whole folder in: atomically where the file system can exchange two names, else by two
// renames. Works in replace_folders(), clearing what an earlier run left there first. The
// signature must have been checked.
result<> replace_bundle(const std::filesystem::path& bundle, std::span<const std::uint8_t> archive,
                        std::string_view executable);
// replace_bundle()'s refusal of an archive that holds no runnable bundle.
std::string not_runnable_message(std::string_view executable);

// A newer release, with what is needed to fetch and check it.
class Update {
 public:
  const Release& release() const { return release_; }

  // Downloads the archive and verifies its signature.
  result<std::vector<std::uint8_t>> download() const;
  result<> verify(std::span<const std::uint8_t> archive) const;
  // The updater's own installer, for apps that bring none: verifies again, then
  // replace_bundle().
  result<> install_with_updater(std::span<const std::uint8_t> archive,
                                const std::filesystem::path& bundle,
                                std::string_view executable) const;

 private:
  friend class Updater;
  Update(Release release, Settings settings, std::shared_ptr<Transport> transport)
      : release_(std::move(release)),
        settings_(std::move(settings)),
        transport_(std::move(transport)) {}
  Release release_;
  Settings settings_;
  std::shared_ptr<Transport> transport_;
};

class Updater {
 public:
  // Fails without endpoints, or with an endpoint that is not https.
  static result<Updater> create(Settings settings, std::shared_ptr<Transport> transport);

  result<std::optional<Update>> check() const;
  const Settings& settings() const { return settings_; }

 private:
  Updater(Settings settings, std::shared_ptr<Transport> transport)
      : settings_(std::move(settings)), transport_(std::move(transport)) {}
  Settings settings_;
  std::shared_ptr<Transport> transport_;
};

}  // namespace shell::updater
